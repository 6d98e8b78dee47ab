// What the page tells the player outside the machine: a toast that fades by itself, the
// banner of a jackpot won in the room, and the dialog of a visit that has ended.

const $ = (id) => document.getElementById(id);
const kToastMs = 6000;
const kBannerMs = 12000;

export class Notices {
  constructor() {
    this.toastTimer = 0;
    this.bannerTimer = 0;
    $('banner-close').addEventListener('click', () => {
      $('banner').hidden = true;
    });
  }

  Toast(text) {
    $('toast').textContent = text;
    $('toast').hidden = false;
    clearTimeout(this.toastTimer);
    this.toastTimer = setTimeout(() => {
      $('toast').hidden = true;
    }, kToastMs);
  }

  // The banner flashes again for every announcement.
  Banner(text) {
    $('banner-text').textContent = text;
    $('banner').hidden = false;
    $('banner').classList.remove('flash');
    void $('banner').offsetWidth;
    $('banner').classList.add('flash');
    clearTimeout(this.bannerTimer);
    this.bannerTimer = setTimeout(() => {
      $('banner').hidden = true;
    }, kBannerMs);
  }

  // The toast and the banner, gone at once.
  HideAnnouncements() {
    clearTimeout(this.toastTimer);
    clearTimeout(this.bannerTimer);
    $('toast').hidden = true;
    $('banner').hidden = true;
  }

  get dialogOpen() {
    return !$('notice').hidden;
  }

  // A dialog with a primary button and, if `secondary` is given, a second one.
  Dialog(title, text, primary, onPrimary, secondary, onSecondary) {
    $('notice-title').textContent = title;
    $('notice-text').textContent = text;
    $('notice-primary').textContent = primary;
    $('notice-primary').onclick = onPrimary;
    $('notice-secondary').hidden = !secondary;
    $('notice-secondary').textContent = secondary || '';
    $('notice-secondary').onclick = onSecondary || null;
    $('notice').hidden = false;
    $('notice-primary').focus();
  }

  HideDialog() {
    $('notice').hidden = true;
  }
}
