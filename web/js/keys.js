// The machine's keys: Space or Enter spins, the arrows and + and − change the bet, a digit
// sets it (0 for 10), M bets the most, S asks for the scoreboard.

import {kMaxBet} from './game.js';

const $ = (id) => document.getElementById(id);

// Whether a key press belongs to the control that has the focus rather than to the machine:
// Space and Enter press a focused button or link, and a field takes every key.
function FocusTakes(event) {
  const target = event.target;
  if (target === $('spin')) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement ||
      target instanceof HTMLSelectElement || target?.isContentEditable) {
    return true;
  }
  const control = target instanceof Element &&
      target.closest('button, a[href], [role="button"], [role="tab"], summary, [tabindex]');
  return Boolean(control) && (event.key === ' ' || event.key === 'Enter');
}

// `active()` says whether the machine takes keys now; `machine` is the Machine;
// `askBoard()` asks for the scoreboard.
export function BindKeys({active, machine, askBoard}) {
  document.addEventListener('keydown', (event) => {
    if (FocusTakes(event) || event.altKey || event.ctrlKey || event.metaKey || !active()) return;
    const key = event.key;
    if (key === ' ' || key === 'Spacebar' || key === 'Enter') {
      event.preventDefault();
      if (!event.repeat) machine.Spin();
    } else if (key === 'ArrowUp' || key === '+' || key === '=') {
      event.preventDefault();
      machine.SetBet(machine.bet + 1);
    } else if (key === 'ArrowDown' || key === '-') {
      event.preventDefault();
      machine.SetBet(machine.bet - 1);
    } else if (/^[0-9]$/.test(key)) {
      machine.SetBet(key === '0' ? 10 : Number(key));
    } else if (key === 'm' || key === 'M') {
      machine.SetBet(kMaxBet);
    } else if (key === 's' || key === 'S') {
      askBoard();
    }
  }, true);
  // Space would also press a focused Spin when released; the keydown has already spun.
  document.addEventListener('keyup', (event) => {
    if (event.key === ' ' && !FocusTakes(event) && active()) event.preventDefault();
  }, true);
}
