// Gathers one scoreboard answer: up to ten ReplyScoreboardLine messages in line form, then
// one in closing form with the count and the asking player's standing.

import {ReplyScoreboardLine} from './protocol.js';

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
