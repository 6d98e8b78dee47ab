// Autoplay: a run of N spins, one after the other as any spin is made, that stops on the
// player's rules (a win above X, a jackpot, a balance below Y), when a spin cannot be made,
// and at any key or tap. The room bounds it as it bounds every spin: one at a time, each
// within the bet limits and the balance.

import {Modal} from './dialogs.js';

const $ = (id) => document.getElementById(id);
export const kAutoCounts = [10, 25, 50, 100];
// The pause between two spins, so that each result is seen.
const kPauseMs = {normal: 450, quick: 150};

// Whether the answer of a spin ends the run, by the rules {stopOnJackpot, winAbove,
// balanceBelow} (null: no such rule); the reason in words, or ''.
export function StopReason(answer, {stopOnJackpot = true, winAbove = null, balanceBelow = null}) {
  if (stopOnJackpot && answer.jackpotWon) return 'Autoplay stopped: a jackpot!';
  if (winAbove !== null && answer.win > winAbove) return 'Autoplay stopped on a big win.';
  if (balanceBelow !== null && answer.credits < balanceBelow) return 'Autoplay stopped: the balance fell below your limit.';
  return '';
}

// A number field's value, or null when it is empty or not a number of 0 or more.
function Limit(input) {
  const v = input.value.trim() === '' ? NaN : Number(input.value);
  return Number.isFinite(v) && v >= 0 ? v : null;
}

export class Autoplay {
  // `machine` spins; `say(text)` tells the player why a run stopped.
  constructor(machine, say) {
    this.machine = machine;
    this.say = say;
    this.running = false;
    this.left = 0;
    this.swallowClick = false;
    this.modal = new Modal($('autoplay-dialog'));
    $('quick-spin').checked = machine.quick;
    $('quick-spin').addEventListener('change', () => machine.SetQuick($('quick-spin').checked));
    $('autoplay').addEventListener('click', () => {
      if (!this.running) this.modal.Open();
    });
    $('autoplay-cancel').addEventListener('click', () => this.modal.Close());
    $('autoplay-form').addEventListener('submit', (event) => {
      event.preventDefault();
      this.modal.Close();
      const count = Number(new FormData($('autoplay-form')).get('count')) || kAutoCounts[0];
      this.Run(count, {
        stopOnJackpot: $('auto-stop-jackpot').checked,
        winAbove: Limit($('auto-stop-win')),
        balanceBelow: Limit($('auto-stop-below')),
      });
    });
    // Any key or tap stops a run, and does nothing else.
    document.addEventListener('keydown', (event) => {
      if (!this.running) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      this.Stop('Autoplay stopped.');
    }, true);
    document.addEventListener('pointerdown', (event) => {
      if (!this.running) return;
      event.preventDefault();
      this.swallowClick = true;
      setTimeout(() => (this.swallowClick = false), 800);
      this.Stop('Autoplay stopped.');
    }, true);
    document.addEventListener('click', (event) => {
      if (!this.swallowClick) return;
      this.swallowClick = false;
      event.preventDefault();
      event.stopImmediatePropagation();
    }, true);
  }

  async Run(count, rules) {
    if (this.running) return;
    this.running = true;
    this.left = count;
    this.Render();
    let why = '';
    while (this.running && this.left > 0) {
      const answer = await this.machine.Spin();
      if (!answer) {
        why = this.running ? 'Autoplay stopped: no spin could be made.' : '';
        break;
      }
      this.left--;
      this.Render();
      why = StopReason(answer, rules);
      if (why) break;
      if (this.left > 0) await new Promise((r) => setTimeout(r, this.machine.quick ? kPauseMs.quick : kPauseMs.normal));
    }
    if (this.running) this.Stop(why || `Autoplay finished ${count} spins.`);
  }

  Stop(why) {
    if (!this.running) return;
    this.running = false;
    this.left = 0;
    this.Render();
    if (why) this.say(why);
  }

  Render() {
    const button = $('autoplay');
    button.textContent = this.running ? `Stop · ${this.left}` : 'Auto';
    button.setAttribute('aria-pressed', String(this.running));
    document.body.dataset.autoplay = this.running ? String(this.left) : '';
  }
}
