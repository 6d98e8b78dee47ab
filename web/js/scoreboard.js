// The scoreboard: the top ten the room pushes whenever it changes ({"type":"board"}), the
// page's own row following its balance in between, and the module's answer when the page
// asks for the player's place (up to ten ReplyScoreboardLine messages in line form, then one
// in closing form with the count and the asking player's standing); shown on the machine's
// side or on the lobby board.

import {EncodeScoreboard, ReplyScoreboardLine} from './protocol.js';

const kNumber = new Intl.NumberFormat('en-US');
// How long an unanswered request holds back the next one.
export const kScoreboardWaitMs = 5000;
// The places of the board.
export const kBoardPlaces = 10;

export class ScoreboardCollector {
  constructor() {
    this.lines = [];
  }

  // Offers one decoded message. Returns null while the answer is incomplete (or the message
  // is no scoreboard line), and {lines, standing} when the closing line arrives. `standing` is
  // the player's place counted from 1, or 0 when the player is on one of the lines.
  Handle(message) {
    if (message.kind !== ReplyScoreboardLine || message.malformed) return null;
    if (!message.closing) {
      this.lines.push({line: message.line, score: message.score, name: message.playerName});
      return null;
    }
    const lines = this.lines.sort((a, b) => a.line - b.line);
    this.lines = [];
    return {lines, standing: StandingPlace(message.standing)};
  }
}

// The module reports the standing of a player below the ten as one more than the place (12
// for the eleventh); the page shows the place itself.
export function StandingPlace(value) {
  return value > 1 ? value - 1 : 0;
}

// The lines with the player's own row at `credits`, the balance the page shows, which can be
// ahead of the room's last board (its own spin) or behind it (reels still turning on a spin
// the room has saved): the row moves to its place, enters a board it now beats, and
// leaves it only with the room's next board.
export function WithOwnRow(lines, me, credits) {
  if (!me || !Number.isInteger(credits)) return lines;
  const rows = lines.map((line) => ({...line}));
  const own = rows.find((line) => line.name === me);
  if (own) {
    own.score = credits;
  } else if (rows.length < kBoardPlaces || credits > rows[rows.length - 1].score) {
    rows.push({name: me, score: credits});
  }
  // Stable: equal scores keep the room's order, the own row after them when it is new.
  return rows.sort((a, b) => b.score - a.score).slice(0, kBoardPlaces);
}

// A pushed board's lines, when they are lines.
function BoardLines(note) {
  if (!Array.isArray(note?.lines)) return null;
  const lines = note.lines.filter((l) => typeof l?.name === 'string' && Number.isInteger(l.score))
      .slice(0, kBoardPlaces).map((l) => ({name: l.name, score: l.score}));
  return lines.length === note.lines.length ? lines : null;
}

// One request at a time: the lines of two answers would interleave. The module sends no
// answer at all when it cannot read the score file, so a request is given up after a while.
export class Scoreboard {
  // `send(bytes)` sends a command, false when there is no connection; `show(board)` is told
  // of every complete answer.
  // `own()` is the player's {name, credits} while the page plays, else null.
  constructor(send, show, now = () => performance.now(), own = () => null) {
    this.send = send;
    this.show = show;
    this.now = now;
    this.own = own;
    this.Reset();
  }

  // A new connection: nothing gathered, nothing asked, no board yet.
  Reset() {
    this.collector = new ScoreboardCollector();
    this.askedAt = 0;
    this.lines = null;
    this.standing = 0;
  }

  // The room's {"type":"board"} note.
  TakeNote(note) {
    const lines = BoardLines(note);
    if (!lines) return;
    this.lines = lines;
    this.Render();
  }

  // The page's balance changed: its own row follows.
  OnBalance() {
    if (this.lines) this.Render();
  }

  // Whether the player is off the ten, whose place only the module's answer tells.
  get offBoard() {
    const own = this.own();
    return Boolean(this.lines && own && !this.Rows().some((l) => l.name === own.name));
  }

  Rows() {
    const own = this.own();
    return own ? WithOwnRow(this.lines, own.name, own.credits) : this.lines;
  }

  Render() {
    const rows = this.Rows();
    const own = this.own();
    this.show({lines: rows, standing: own && rows.some((l) => l.name === own.name) ? 0 : this.standing});
  }

  Ask() {
    const now = this.now();
    if (this.askedAt && now - this.askedAt < kScoreboardWaitMs) return;
    if (this.send(EncodeScoreboard())) this.askedAt = now;
  }

  // Asks now, whatever is outstanding: the board has changed.
  AskAgain() {
    this.askedAt = 0;
    this.Ask();
  }

  // Offers one decoded message; a complete answer is shown and frees the next request.
  Handle(message) {
    const board = this.collector.Handle(message);
    if (!board) return;
    this.askedAt = 0;
    this.lines = board.lines;
    this.standing = board.standing;
    this.Render();
  }
}

// Shows a board in the element `list`. On the machine's side (`me` the player's name) the
// player's line is marked and `standingLine` says the place; the lobby board's `updatedLine`
// says when it was last updated.
export function ShowBoard({lines, standing}, {list, me = null, standingLine = null, updatedLine = null}) {
  list.replaceChildren(...lines.map((line, i) => {
    const item = document.createElement('li');
    item.className = me !== null && line.name === me ? 'me' : '';
    const place = document.createElement('span');
    place.className = 'place';
    place.textContent = String(i + 1);
    const name = document.createElement('span');
    name.className = 'name';
    name.textContent = line.name;
    const score = document.createElement('span');
    score.className = 'score';
    score.textContent = kNumber.format(line.score);
    item.append(place, name, score);
    return item;
  }));
  if (lines.length === 0) {
    const empty = document.createElement('li');
    empty.className = 'empty';
    empty.textContent = 'No players yet.';
    list.append(empty);
  }
  // The lobby board keeps its ten places, so that it fills its screen however many play.
  if (updatedLine) {
    for (let place = Math.max(lines.length, 1) + 1; place <= kBoardPlaces; place++) {
      const vacant = document.createElement('li');
      vacant.className = 'vacant';
      vacant.setAttribute('aria-hidden', 'true');
      const number = document.createElement('span');
      number.className = 'place';
      number.textContent = String(place);
      vacant.append(number);
      list.append(vacant);
    }
  }
  if (standingLine) {
    standingLine.textContent = standing > 0 ?
        `You are in place ${kNumber.format(standing)}.` :
        lines.some((l) => l.name === me) ? 'You are on the board!' : '';
  }
  if (updatedLine) updatedLine.textContent = `Updated ${new Date().toLocaleTimeString()}`;
}
