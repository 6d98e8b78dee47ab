// The celebration of a win, drawn on a canvas laid over the page: a handful of coins for a
// win, a fountain of them for a big win, coins and confetti over the whole screen for the
// jackpot. A player who asks for reduced motion gets no moving particles; the page's colours
// and texts still tell the tier. The canvas never takes a click.

const kTiers = {
  win: {coins: 18, confetti: 0, ms: 1400, spread: 0.25},
  bigwin: {coins: 70, confetti: 40, ms: 2600, spread: 0.5},
  jackpot: {coins: 160, confetti: 220, ms: 4200, spread: 1},
};
const kConfetti = ['#ffcf3a', '#e3112b', '#3ee07a', '#5ab4ff', '#ff7ad9', '#ffffff'];

export class Celebration {
  // `canvas` covers the viewport; `origin()` gives the point coins spring from (the reels).
  constructor(canvas, origin = () => ({x: innerWidth / 2, y: innerHeight / 2})) {
    this.canvas = canvas;
    this.origin = origin;
    this.frame = 0;
    this.particles = [];
  }

  static ReducedMotion() {
    return globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
  }

  // Starts the celebration of `tier` ('win', 'bigwin', 'jackpot'; anything else clears).
  // The canvas's data-tier names the last tier celebrated, for whoever watches the page.
  Start(tier) {
    this.Stop();
    const plan = kTiers[tier];
    if (!plan) return;
    this.canvas.dataset.tier = tier;
    if (Celebration.ReducedMotion()) return;
    const ratio = globalThis.devicePixelRatio || 1;
    const w = innerWidth, h = innerHeight;
    this.canvas.width = Math.round(w * ratio);
    this.canvas.height = Math.round(h * ratio);
    const ctx = this.canvas.getContext('2d');
    if (!ctx) return;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const {x, y} = this.origin();
    const rand = (a, b) => a + Math.random() * (b - a);
    for (let i = 0; i < plan.coins; i++) {
      const angle = rand(-Math.PI * (0.5 + plan.spread / 2), -Math.PI * (0.5 - plan.spread / 2));
      const speed = rand(6, 13) * (0.7 + plan.spread * 0.5);
      this.particles.push({kind: 'coin', x, y, vx: Math.cos(angle) * speed, vy: Math.sin(angle) * speed,
                           r: rand(7, 12), spin: rand(0, Math.PI * 2), spinRate: rand(0.1, 0.3),
                           delay: rand(0, plan.ms * 0.35)});
    }
    for (let i = 0; i < plan.confetti; i++) {
      this.particles.push({kind: 'confetti', x: rand(0, w), y: rand(-h * 0.5, -10), vx: rand(-1.5, 1.5),
                           vy: rand(1.5, 4), r: rand(4, 8), spin: rand(0, Math.PI * 2),
                           spinRate: rand(0.05, 0.2), color: kConfetti[i % kConfetti.length],
                           delay: rand(0, plan.ms * 0.4)});
    }
    this.canvas.hidden = false;
    const start = performance.now();
    const draw = (now) => {
      const elapsed = now - start;
      ctx.clearRect(0, 0, w, h);
      const fade = Math.min(1, Math.max(0, (plan.ms - elapsed) / 500));
      for (const p of this.particles) {
        if (elapsed < p.delay) continue;
        p.x += p.vx;
        p.y += p.vy;
        p.vy += p.kind === 'coin' ? 0.32 : 0.02;
        p.spin += p.spinRate;
        ctx.globalAlpha = fade;
        if (p.kind === 'coin') DrawCoin(ctx, p);
        else DrawConfetti(ctx, p);
      }
      if (elapsed < plan.ms) {
        this.frame = requestAnimationFrame(draw);
      } else {
        this.Stop();
      }
    };
    this.frame = requestAnimationFrame(draw);
  }

  Stop() {
    cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.particles = [];
    this.canvas.getContext('2d')?.clearRect(0, 0, this.canvas.width, this.canvas.height);
    this.canvas.hidden = true;
  }
}

function DrawCoin(ctx, p) {
  const squash = Math.abs(Math.cos(p.spin));
  ctx.save();
  ctx.translate(p.x, p.y);
  ctx.scale(Math.max(0.15, squash), 1);
  ctx.beginPath();
  ctx.arc(0, 0, p.r, 0, Math.PI * 2);
  ctx.fillStyle = '#f5b700';
  ctx.fill();
  ctx.lineWidth = 2;
  ctx.strokeStyle = '#8a5a00';
  ctx.stroke();
  ctx.beginPath();
  ctx.arc(0, 0, p.r * 0.6, 0, Math.PI * 2);
  ctx.fillStyle = '#ffe27a';
  ctx.fill();
  ctx.restore();
}

function DrawConfetti(ctx, p) {
  ctx.save();
  ctx.translate(p.x, p.y);
  ctx.rotate(p.spin);
  ctx.fillStyle = p.color;
  ctx.fillRect(-p.r / 2, -p.r / 4, p.r, p.r / 2);
  ctx.restore();
}
