// A visit to the room: entering with a signed-in player, leaving, the room closing the
// connection or ejecting the player, and entering again.

import {Sentence, WhoAmI} from './auth.js';
import {RoomConnection} from './connection.js';
import {Downloader} from './download.js';

export const kUnreachable = 'The room could not be reached. It may be restarting: try again in a moment.';
// How long the page waits, after the module's ReplyEject, for the room to say how long the
// player is kept out before it leaves by itself.
const kEjectWaitMs = 3000;
// The waits before each try to reconnect, in seconds; the last repeats. A little more is
// added at random, so that the pages of a room that comes back do not all knock at once.
export const kBackoffSeconds = [1, 2, 4, 8, 15, 30];
// Closings after which the page does not come back by itself: the player is playing in
// another window or another room, has logged out, or was ejected.
const kNoComingBack = [/another window/i, /another room/i, /logged out/i, /ejected/i];

// The wait before try `attempt` (counted from 0), in ms; `random()` gives the extra.
export function BackoffMs(attempt, random = Math.random) {
  const s = kBackoffSeconds[Math.min(attempt, kBackoffSeconds.length - 1)];
  return Math.round(s * 1000 * (1 + 0.2 * random()));
}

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
    this.ejected = false;
    this.ejectedUntil = 0;
    // The tries to reconnect since the last visit that reached the game.
    this.attempts = 0;
    this.retryTimer = 0;
    this.retryAt = 0;
    this.countdown = 0;
    this.retryReason = '';
    addEventListener('online', () => {
      if (this.retryTimer) this.Retry();
    });
  }

  // `unconfirmed`: the player is the one this browser remembers, not yet confirmed by the
  // room; a connection the room refuses asks who is signed in rather than waiting to retry.
  Enter(player, {unconfirmed = false} = {}) {
    this.StopRetrying();
    this.player = player;
    this.unconfirmed = unconfirmed;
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
    this.StopRetrying();
    if (this.downloader) this.downloader.Abandon('left the room');
    if (this.connection) this.connection.Close();
    this.connection = null;
    this.machine.ready = false;
  }

  // The player has logged out.
  Forget() {
    this.player = null;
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
    this.unconfirmed = false;
    this.attempts = 0;
    this.dialogDismissed = false;
    this.machine.ready = true;
    this.phases.Set('ready');
    // The dialog of the connection that was lost, kept up while the page came back.
    this.notices.HideDialog();
  }

  OnClosed({reason, opened}) {
    const unconfirmed = this.unconfirmed && !opened;
    this.Leave();
    this.phases.Set('closed');
    if (unconfirmed) {
      this.Reconnect();
      return;
    }
    if (this.ejected || this.ejectedUntil > Date.now()) {
      this.ShowEjected();
      return;
    }
    if (kNoComingBack.some((r) => r.test(reason))) {
      this.notices.Dialog('Disconnected', Sentence(reason), 'Reconnect', () => this.Reconnect(),
                          'Log out', this.onLogOut);
      return;
    }
    this.ScheduleRetry(Sentence(reason));
  }

  // The page comes back by itself after a wait that grows with every try, and says when;
  // "Reconnect now" does not wait.
  ScheduleRetry(reason) {
    this.StopRetrying();
    this.retryReason = reason;
    this.retryAt = Date.now() + BackoffMs(this.attempts++);
    this.retryTimer = setTimeout(() => this.Retry(), this.retryAt - Date.now());
    const hidden = !this.notices.dialogOpen && this.dialogDismissed;
    if (!hidden) {
      this.notices.Dialog('Disconnected', this.RetryText(), 'Reconnect now', () => this.Reconnect(),
                          'Log out', this.onLogOut, () => {
                            // Escape hides the dialog; the page keeps trying behind it.
                            this.dialogDismissed = true;
                            this.notices.HideDialog();
                          });
    }
    this.countdown = setInterval(() => this.notices.SetDialogText(this.RetryText()), 250);
  }

  RetryText() {
    const s = Math.max(0, Math.ceil((this.retryAt - Date.now()) / 1000));
    return `${this.retryReason} Reconnecting in ${s} s…`;
  }

  StopRetrying() {
    clearTimeout(this.retryTimer);
    clearInterval(this.countdown);
    this.retryTimer = 0;
    this.countdown = 0;
  }

  Retry() {
    this.StopRetrying();
    this.notices.SetDialogText(`${this.retryReason} Reconnecting…`);
    this.Reconnect({keepDialog: true});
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

  // Tries to enter again. The dialog stays up until the room is reached (`keepDialog`), so
  // that a room still down does not make it flicker.
  async Reconnect({keepDialog = false} = {}) {
    this.StopRetrying();
    if (!keepDialog) {
      this.dialogDismissed = false;
      this.notices.HideDialog();
    }
    const {player, unreachable} = await WhoAmI();
    if (player) {
      this.Enter(player);
    } else if (unreachable) {
      this.ScheduleRetry(kUnreachable);
    } else {
      this.notices.HideDialog();
      this.onSessionEnded();
    }
  }
}
