// The reel pictures: downloaded through the module's file service once the start exchange is
// done, with a progress bar over the reels, and kept for the rest of the page's life (and in
// the browser's cache between visits). Without them the machine plays with the symbols' names.

import {LoadReelAssets} from './download.js';

const $ = (id) => document.getElementById(id);

export class ReelPictures {
  // `notices` tells the player of pictures that are missing.
  constructor(notices) {
    this.notices = notices;
    this.loaded = false;
    this.images = {};
  }

  // Downloads the pictures; resolves whether the visit goes on, false when `stillHere()`
  // says the page has left the room meanwhile. A failure leaves the pictures unloaded.
  async Load(downloader, stillHere) {
    $('loading').hidden = false;
    try {
      const {images, missing} = await LoadReelAssets(downloader, (fraction, text) => {
        $('progress-bar').style.width = `${Math.round(fraction * 100)}%`;
        $('loading-text').textContent = text;
      });
      this.images = images;
      this.loaded = true;
      if (missing.length) this.notices.Toast(`Some reel pictures are missing: ${missing.join(', ')}.`);
    } catch (e) {
      if (!stillHere()) return false;
      this.notices.Toast(`The reel pictures could not be loaded (${e.message}); playing without them.`);
    }
    $('loading').hidden = true;
    document.body.dataset.assets = this.loaded ? 'loaded' : 'missing';
    return true;
  }
}
