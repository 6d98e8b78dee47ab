// What the page shows: the login, or the room as the machine or as the lobby board; and the
// phase of a visit (start, auth, connecting, loading, ready, closed), kept in the body's
// data-phase for the style sheet and for whoever watches the page.

const $ = (id) => document.getElementById(id);

const OutOfRoom = (phase) => phase === 'auth' || phase === 'start';

export class Phases {
  // `view` is 'play' or 'scoreboard'; `onChange()` is told after every change of phase.
  constructor(view, onChange) {
    this.view = view;
    this.onChange = onChange;
  }

  get phase() {
    return document.body.dataset.phase;
  }

  get playing() {
    return this.view === 'play';
  }

  get lobby() {
    return this.view === 'scoreboard';
  }

  Set(phase) {
    // Each view starts at its top: the login may have been scrolled on a small screen.
    const inRoomBefore = !OutOfRoom(this.phase);
    document.body.dataset.phase = phase;
    const inRoom = !OutOfRoom(phase);
    if (inRoomBefore !== inRoom) window.scrollTo(0, 0);
    $('auth').hidden = phase !== 'auth';
    $('play').hidden = !(inRoom && this.playing);
    $('lobby').hidden = !(inRoom && this.lobby);
    $('topbar').hidden = !(inRoom && this.playing);
    this.onChange();
  }

  // The room has made this connection a lobby board: the page shows the board from now on.
  // Returns whether the view changed.
  BecomeLobby() {
    const changed = !this.lobby;
    this.view = 'scoreboard';
    this.Set(this.phase);
    return changed;
  }
}
