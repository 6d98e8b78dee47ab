// A visit to the room: entering with a signed-in player, leaving, the room closing the
// connection or ejecting the player, and entering again.

import {Sentence, WhoAmI} from './auth.js';
import {RoomConnection} from './connection.js';
import {Downloader} from './download.js';

export const kUnreachable = 'The room could not be reached. It may be restarting: try again in a moment.';
// How long the page waits, after the module's ReplyEject, for the room to say how long the
// player is kept out before it leaves by itself.
const kEjectWaitMs = 3000;

export class Visit {
  // phases: the Phases; notices: the Notices; machine: the Machine, made ready or not;
  // fileCache: the FileCache of the reel pictures; handlers: the connection's onWelcome,
  // onMessage, onNote, onCredited and onRoomError; onEnter(player): told before each
  // connection is opened; onLogOut(): the dialog's "Log out"; onSessionEnded(): the player
  // must log in again.
  constructor({phases, notices, machine, fileCache, handlers, onEnter, onLogOut, onSessionEnded}) {
    Object.assign(this, {phases, notices, machine, fileCache, handlers, onEnter, onLogOut, onSessionEnded});
    this.player = null;
    this.connection = null;
    this.downloader = null;
    this.timers = [];
    this.ejected = false;
    this.ejectedUntil = 0;
  }

  Enter(player) {
    this.player = player;
    this.ejected = false;
    this.onEnter(player);
    this.phases.Set('connecting');
    const connection = new RoomConnection(this.phases.view, {
      ...this.handlers,
      onClose: (closed) => this.OnClosed(closed),
    });
    this.connection = connection;
    this.downloader = new Downloader((bytes) => connection.Send(bytes), () => {}, this.fileCache);
    connection.Open();
  }

  Leave() {
    for (const timer of this.timers) clearInterval(timer);
    this.timers = [];
    if (this.downloader) this.downloader.Abandon('left the room');
    if (this.connection) this.connection.Close();
    this.connection = null;
    this.machine.ready = false;
  }

  // The player has logged out.
  Forget() {
    this.player = null;
  }

  // Calls `run` every `ms` until the page leaves the room.
  Every(ms, run) {
    this.timers.push(setInterval(run, ms));
  }

  // Sends a command of the module's; false when there is no connection.
  Send(bytes) {
    return this.connection ? this.connection.Send(bytes) : false;
  }

  SendNote(note) {
    return Boolean(this.connection?.SendNote(note));
  }

  // A request and its answer (see RoomConnection.Ask); null without a connection.
  Ask(note) {
    return this.connection ? this.connection.Ask(note) : Promise.resolve(null);
  }

  Ready() {
    this.machine.ready = true;
    this.phases.Set('ready');
  }

  OnClosed({reason}) {
    this.Leave();
    this.phases.Set('closed');
    if (this.ejected || this.ejectedUntil > Date.now()) {
      this.ShowEjected();
      return;
    }
    this.notices.Dialog('Disconnected', Sentence(reason), 'Reconnect', () => this.Reconnect(),
                        'Log out', this.onLogOut);
  }

  // The room closes the connection after the module's ReplyEject, once it has said how long
  // the player is kept out; the page waits for that, within bounds.
  OnEjected() {
    this.ejected = true;
    this.machine.ready = false;
    this.phases.Set('closed');
    this.ShowEjected();
    const connection = this.connection;
    setTimeout(() => {
      if (this.connection === connection && this.ejected) this.Leave();
    }, kEjectWaitMs);
  }

  // The room's note of how long an eject keeps this player out.
  OnEjectNote(note) {
    if (!Number.isFinite(note.until)) return;
    this.ejectedUntil = note.until;
    if (this.ejected) this.ShowEjected();
  }

  ShowEjected() {
    const kept = this.ejectedUntil > Date.now();
    const until = new Date(this.ejectedUntil).toLocaleTimeString([], {hour: '2-digit', minute: '2-digit'});
    this.notices.Dialog('You have left the room',
                        kept ? `The room operator has ejected you from the game room until ${until}. ` +
                               'You can come back then.' :
                               'The room operator has ejected you from the game room.',
                        'Enter the room again', () => this.Reconnect(), 'Log out', this.onLogOut);
  }

  async Reconnect() {
    this.notices.HideDialog();
    const {player, unreachable} = await WhoAmI();
    if (player) {
      this.Enter(player);
    } else if (unreachable) {
      this.notices.Dialog('Disconnected', kUnreachable, 'Reconnect', () => this.Reconnect(),
                          'Log out', this.onLogOut);
    } else {
      this.onSessionEnded();
    }
  }
}
