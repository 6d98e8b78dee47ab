// A modal dialog's keyboard: while it is open, Tab and Shift+Tab go round its own controls
// and never reach the page behind it, Escape closes it, and the focus goes back where it was
// when it closes.

const kFocusable = 'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), ' +
                   'textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// The controls of `root` that Tab reaches, in order.
export function Focusable(root) {
  return [...root.querySelectorAll(kFocusable)].filter((e) => !e.hidden && e.getClientRects().length > 0);
}

export class Modal {
  // `element` is the overlay (role dialog, hidden while closed); `onEscape()` is told when
  // Escape is pressed in it (the default closes it).
  constructor(element, onEscape = () => this.Close()) {
    this.element = element;
    this.onEscape = onEscape;
    this.returnTo = null;
    element.addEventListener('keydown', (event) => this.OnKey(event));
  }

  get open() {
    return !this.element.hidden;
  }

  // Opens the dialog and puts the focus on `first` (or its first control).
  Open(first = null) {
    if (!this.open) this.returnTo = document.activeElement;
    this.element.hidden = false;
    (first || Focusable(this.element)[0])?.focus();
  }

  Close() {
    if (!this.open) return;
    this.element.hidden = true;
    const back = this.returnTo;
    this.returnTo = null;
    if (back && back.isConnected && typeof back.focus === 'function') back.focus();
  }

  OnKey(event) {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      this.onEscape();
      return;
    }
    if (event.key !== 'Tab') return;
    const all = Focusable(this.element);
    if (all.length === 0) {
      event.preventDefault();
      return;
    }
    const first = all[0];
    const last = all[all.length - 1];
    const at = document.activeElement;
    if (event.shiftKey && (at === first || !this.element.contains(at))) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (at === last || !this.element.contains(at))) {
      event.preventDefault();
      first.focus();
    }
  }
}
