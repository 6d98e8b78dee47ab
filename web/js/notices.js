// What the page tells the player outside the machine: a toast that fades by itself, the
// banner of a jackpot won in the room, and the dialog of a visit that has ended.

import {Modal} from './dialogs.js';

const $ = (id) => document.getElementById(id);
const kToastMs = 6000;
const kBannerMs = 12000;

export class Notices {
  constructor() {
    this.toastTimer = 0;
    this.bannerTimer = 0;
    this.onDialogEscape = null;
    this.modal = new Modal($('notice'), () => (this.onDialogEscape || (() => this.HideDialog()))());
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
    return this.modal.open;
  }

  // A dialog with a primary button and, if `secondary` is given, a second one. Escape closes
  // it, or calls `onEscape` when given.
  Dialog(title, text, primary, onPrimary, secondary, onSecondary, onEscape = null) {
    this.onDialogEscape = onEscape;
    $('notice-title').textContent = title;
    $('notice-text').textContent = text;
    $('notice-primary').textContent = primary;
    $('notice-primary').onclick = onPrimary;
    $('notice-secondary').hidden = !secondary;
    $('notice-secondary').textContent = secondary || '';
    $('notice-secondary').onclick = onSecondary || null;
    this.modal.Open($('notice-primary'));
  }

  // The text of the open dialog, as a countdown changes it.
  SetDialogText(text) {
    if ($('notice-text').textContent !== text) $('notice-text').textContent = text;
  }

  HideDialog() {
    const open = this.modal.open;
    this.modal.Close();
    if (open) this.onDialogClosed?.();
  }
}
