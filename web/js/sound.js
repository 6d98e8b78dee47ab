// The machine's sound effects, synthesized with the Web Audio API (no sound files): a reel
// stopping, a win, a big win and the jackpot. Browsers let a page make sound only after the
// player's first gesture, so nothing is created before `Unlock` is called from one. The mute
// switch is remembered in the browser's localStorage.

const kMutedKey = 'slotroom.muted';

// The notes of each effect: [start (s), frequency (Hz), length (s), wave, gain].
const C5 = 523.25, E5 = 659.25, G5 = 783.99, C6 = 1046.5, E6 = 1318.5, G6 = 1568;
const kEffects = {
  win: [[0, C5, 0.12, 'triangle', 0.5], [0.09, E5, 0.12, 'triangle', 0.5], [0.18, G5, 0.22, 'triangle', 0.5]],
  bigwin: [
    [0, C5, 0.1, 'square', 0.22], [0.08, E5, 0.1, 'square', 0.22], [0.16, G5, 0.1, 'square', 0.22],
    [0.24, C6, 0.1, 'square', 0.22], [0.32, E6, 0.1, 'square', 0.22], [0.4, G6, 0.4, 'triangle', 0.45],
  ],
  jackpot: [],
};
// The jackpot: the big win's run three times, each a step higher, and a closing chord.
for (let round = 0; round < 3; round++) {
  const lift = 2 ** (round * 2 / 12);
  for (const [at, f, len, wave, gain] of kEffects.bigwin.slice(0, 5)) {
    kEffects.jackpot.push([round * 0.42 + at, f * lift, len, wave, gain]);
  }
}
for (const f of [C5, E5, G5, C6]) kEffects.jackpot.push([1.3, f * 2 ** (4 / 12), 0.9, 'triangle', 0.3]);

export class Sounds {
  // `storage` keeps the mute switch (localStorage by default; anything with getItem/setItem).
  constructor(storage = globalThis.localStorage) {
    this.storage = storage;
    this.context = null;
    this.muted = Read(storage) === '1';
  }

  SetMuted(muted) {
    this.muted = muted;
    try {
      this.storage?.setItem(kMutedKey, muted ? '1' : '0');
    } catch {
      // A browser that refuses storage still mutes for this visit.
    }
  }

  // Called from a user gesture: creates (or resumes) the audio context.
  Unlock() {
    const Context = globalThis.AudioContext || globalThis.webkitAudioContext;
    if (!Context) return;
    if (!this.context) {
      try {
        this.context = new Context();
      } catch {
        return;
      }
    }
    if (this.context.state === 'suspended') this.context.resume().catch(() => {});
  }

  get ready() {
    return this.context !== null && !this.muted;
  }

  // A reel comes to rest: a short knock, lower for each later reel.
  Stop(reel = 0) {
    if (!this.ready) return;
    const ctx = this.context;
    const t = ctx.currentTime;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = 'triangle';
    osc.frequency.setValueAtTime(220 - reel * 25, t);
    osc.frequency.exponentialRampToValueAtTime(70, t + 0.09);
    gain.gain.setValueAtTime(0.55, t);
    gain.gain.exponentialRampToValueAtTime(0.001, t + 0.12);
    osc.connect(gain).connect(ctx.destination);
    osc.start(t);
    osc.stop(t + 0.13);
  }

  // `tier` is 'win', 'bigwin' or 'jackpot'.
  Play(tier) {
    const notes = kEffects[tier];
    if (!this.ready || !notes) return;
    const ctx = this.context;
    const t0 = ctx.currentTime + 0.02;
    const out = ctx.createGain();
    out.gain.value = 0.35;
    out.connect(ctx.destination);
    for (const [at, frequency, length, wave, level] of notes) {
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = wave;
      osc.frequency.value = frequency;
      const t = t0 + at;
      gain.gain.setValueAtTime(0.0001, t);
      gain.gain.exponentialRampToValueAtTime(level, t + 0.01);
      gain.gain.exponentialRampToValueAtTime(0.0001, t + length);
      osc.connect(gain).connect(out);
      osc.start(t);
      osc.stop(t + length + 0.02);
    }
  }
}

// The mute switch `button` (pressed while the sound is on), and the first gesture anywhere on
// the page, which browsers require before a page makes sound.
export function BindSoundSwitch(button, sounds) {
  const show = () => button.setAttribute('aria-pressed', String(!sounds.muted));
  button.addEventListener('click', () => {
    sounds.SetMuted(!sounds.muted);
    show();
  });
  for (const kind of ['pointerdown', 'keydown']) {
    document.addEventListener(kind, () => sounds.Unlock(), {capture: true, passive: true});
  }
  show();
}

function Read(storage) {
  try {
    return storage?.getItem(kMutedKey) ?? null;
  } catch {
    return null;
  }
}
