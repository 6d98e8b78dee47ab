// The scoreboard: asking the module for it, gathering its answer (up to ten
// ReplyScoreboardLine messages in line form, then one in closing form with the count and the
// asking player's standing), and showing it on the machine's side or on the lobby board.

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

// One request at a time: the lines of two answers would interleave. The module sends no
// answer at all when it cannot read the score file, so a request is given up after a while.
export class Scoreboard {
  // `send(bytes)` sends a command, false when there is no connection; `show(board)` is told
  // of every complete answer.
  constructor(send, show, now = () => performance.now()) {
    this.send = send;
    this.show = show;
    this.now = now;
    this.Reset();
  }

  // A new connection: nothing gathered, nothing asked.
  Reset() {
    this.collector = new ScoreboardCollector();
    this.askedAt = 0;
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
    this.show(board);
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
