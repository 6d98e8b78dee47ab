// The page's WebSocket to the room. Binary frames carry the module's messages, one frame one
// message, in both directions; text frames carry the room's own JSON notes (welcome, spin,
// refill, credited, error, closing). The connection turns both into callbacks, remembers why it
// closed, and pairs the page's request (a spin or a refill) with its answer.

import {DecodeReply} from './protocol.js';

export class RoomConnection {
  // handlers: onWelcome(note), onMessage(decoded), onNote(note) for the answers to spin,
  // refill, reveal and seed (reveal, fairness) and the room's other notes (presence,
  // ejected), onCredited(note) for the operator's change of the balance, onRoomError(text,
  // note) for an error that answers no request, onClose({reason, code, byRoom, opened}).
  constructor(view, handlers) {
    this.view = view;
    this.handlers = handlers;
    this.closingReason = '';
    this.socket = null;
    this.opened = false;
    // The answer the page waits for (a spin or a refill): {type, resolve}.
    this.pending = null;
  }

  Open() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const query = this.view === 'scoreboard' ? '?view=scoreboard' : '';
    const socket = new WebSocket(`${scheme}//${location.host}/ws${query}`);
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    socket.addEventListener('open', () => {
      this.opened = true;
    });
    socket.addEventListener('message', (event) => {
      if (typeof event.data === 'string') {
        this.OnNote(event.data);
      } else {
        this.handlers.onMessage(DecodeReply(event.data));
      }
    });
    socket.addEventListener('close', (event) => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.handlers.onClose({
        reason: this.closingReason || DescribeClose(event, this.opened),
        code: event.code,
        byRoom: this.closingReason !== '',
        opened: this.opened,
      });
    });
  }

  // Sends one command; returns false when the connection is not open.
  Send(bytes) {
    if (!this.socket || this.socket.readyState !== WebSocket.OPEN) return false;
    this.socket.send(bytes);
    return true;
  }

  // Sends one of the page's JSON requests; returns false when the connection is not open.
  SendNote(note) {
    return this.Send(JSON.stringify(note));
  }

  // Sends a request and resolves with its answer (the note of the same type), an error note
  // {type: 'error', message, retryAt}, or null when the connection goes first. One request
  // waits at a time: a new one gives up the one before (null).
  Ask(note) {
    this.Settle(null);
    return new Promise((resolve) => {
      this.pending = {type: note.type, resolve};
      if (!this.SendNote(note)) this.Settle(null);
    });
  }

  Settle(answer) {
    const pending = this.pending;
    this.pending = null;
    if (pending) pending.resolve(answer);
  }

  // Closes from this side; no onClose follows, and a request still waiting has no answer.
  Close() {
    const socket = this.socket;
    this.socket = null;
    if (socket) socket.close(1000, 'leaving');
    this.Settle(null);
  }

  OnNote(text) {
    let note;
    try {
      note = JSON.parse(text);
    } catch {
      return;
    }
    if (note.type === 'welcome') this.handlers.onWelcome(note);
    else if (note.type === 'error') this.OnError(String(note.message || ''), note);
    else if (['spin', 'refill', 'reveal', 'fairness'].includes(note.type)) this.OnAnswer(note);
    else if (note.type === 'credited') this.handlers.onCredited?.(note);
    else if (note.type === 'closing') this.closingReason = String(note.reason || '');
    else this.handlers.onNote?.(note);
  }

  OnAnswer(note) {
    this.handlers.onNote?.(note);
    if (this.pending && this.pending.type === note.type) this.Settle(note);
  }

  // An error answers the request that waits, if one does.
  OnError(text, note) {
    if (this.pending) this.Settle({type: 'error', message: text, retryAt: note?.retryAt});
    else this.handlers.onRoomError(text, note);
  }
}

function DescribeClose(event, opened) {
  if (!opened) return 'The room could not be reached. It may be down, or your session has ended.';
  if (event.reason) return event.reason;
  if (event.code === 1001) return 'The room is shutting down.';
  return 'The connection to the room was lost.';
}
