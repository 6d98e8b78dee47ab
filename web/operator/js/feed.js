// The live feed of the room's figures (/operator/live): a welcome with the published return
// at each bet and the samples kept so far, then one sample every second. Keeps the samples
// as columns for the plots, and opens the socket again when it drops.
export const kKept = 600;

// The return paid over a window, as a share of the credits bet; null without a bet.
export function ReturnOf(window) {
  return window && window.bet > 0 ? window.paid / window.bet : null;
}

export class Feed {
  constructor({onWelcome, onSample, onState}) {
    this.handlers = {onWelcome, onSample, onState};
    this.columns = {t: [], spins: [], players: [], jackpot: [], bet: [], paid: [], rtpHour: [],
                    rtpDay: []};
    this.last = null;
  }

  Open() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(`${scheme}//${location.host}/operator/live`);
    this.handlers.onState?.('connecting');
    socket.onopen = () => this.handlers.onState?.('live');
    socket.onmessage = (event) => {
      const note = JSON.parse(event.data);
      if (note.type === 'welcome') {
        for (const c of Object.values(this.columns)) c.length = 0;
        for (const sample of note.samples) this.Add(sample);
        this.handlers.onWelcome?.(note);
      } else if (note.type === 'sample') {
        this.Add(note);
        this.handlers.onSample?.(note);
      }
    };
    socket.onclose = () => {
      this.handlers.onState?.('lost');
      setTimeout(() => this.Open(), 2000);
    };
  }

  Add(sample) {
    const c = this.columns;
    c.t.push(sample.t / 1000);
    c.spins.push(sample.spins);
    c.players.push(sample.players);
    c.jackpot.push(sample.jackpot);
    c.bet.push(sample.bet);
    c.paid.push(sample.paid);
    c.rtpHour.push(ReturnOf(sample.hour));
    c.rtpDay.push(ReturnOf(sample.day));
    if (c.t.length > kKept) for (const column of Object.values(c)) column.shift();
    this.last = sample;
  }
}
