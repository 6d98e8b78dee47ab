// The progressive jackpot's meter, on the machine and on the lobby board. A contribution of 0
// asks for the jackpot and brings any announcement of a win; it is the only jackpot command
// the room takes from a page.

import {CountUp, SettledAnnouncer} from './outcome.js';
import {EncodeJackpot} from './protocol.js';

const $ = (id) => document.getElementById(id);
const kNumber = new Intl.NumberFormat('en-US');

export class JackpotMeter {
  // `send(bytes)` sends a command to the room; false when there is no connection.
  // `onValue(value)` is told of every new value.
  constructor(send, onValue = () => {}) {
    this.send = send;
    this.onValue = onValue;
    this.value = null;
    this.shown = null;
    this.stopCount = () => {};
    // The meter's live region hears only a settled value, at most every few seconds.
    this.voice = new SettledAnnouncer($('jackpot-spoken'), {settleMs: 1500, gapMs: 5000});
  }

  Ask() {
    this.send(EncodeJackpot(0));
  }

  // The meter counts up to a new value; after a win it resets to the lower value at once.
  Set(value) {
    this.value = value;
    for (const id of ['jackpot', 'lobby-jackpot']) $(id).dataset.value = String(value);
    this.stopCount();
    this.stopCount = CountUp(this.shown ?? value, value, 600, (v) => {
      this.shown = v;
      const text = kNumber.format(v);
      $('jackpot').textContent = text;
      $('lobby-jackpot').textContent = text;
    });
    this.voice.Set(`Progressive jackpot: ${kNumber.format(value)} credits.`);
    this.onValue(value);
  }
}
