// A tab list after the ARIA tabs pattern: the selected tab alone is in the tab order, the
// arrow keys move to the previous or next tab (wrapping), Home and End to the first and last,
// and moving selects (the tabs' panel is cheap to show).

export class Tabs {
  // `list` holds elements of role tab; `onSelect(index)` is told of every selection.
  constructor(list, onSelect) {
    this.tabs = [...list.querySelectorAll('[role="tab"]')];
    this.onSelect = onSelect;
    list.addEventListener('click', (event) => {
      const i = this.tabs.indexOf(event.target.closest('[role="tab"]'));
      if (i >= 0) this.Choose(i, false);
    });
    list.addEventListener('keydown', (event) => this.OnKey(event));
  }

  get selected() {
    return Math.max(0, this.tabs.findIndex((t) => t.getAttribute('aria-selected') === 'true'));
  }

  // Marks tab `index` selected, without telling onSelect.
  Select(index) {
    this.tabs.forEach((tab, i) => {
      tab.setAttribute('aria-selected', String(i === index));
      tab.tabIndex = i === index ? 0 : -1;
    });
    const panel = document.getElementById(this.tabs[index].getAttribute('aria-controls'));
    panel?.setAttribute('aria-labelledby', this.tabs[index].id);
  }

  Choose(index, focus) {
    this.Select(index);
    if (focus) this.tabs[index].focus();
    this.onSelect(index);
  }

  OnKey(event) {
    const n = this.tabs.length;
    const at = this.tabs.indexOf(event.target);
    if (at < 0 || event.altKey || event.ctrlKey || event.metaKey) return;
    const moves = {ArrowLeft: (at + n - 1) % n, ArrowRight: (at + 1) % n, Home: 0, End: n - 1};
    if (!(event.key in moves)) return;
    event.preventDefault();
    this.Choose(moves[event.key], true);
  }
}
