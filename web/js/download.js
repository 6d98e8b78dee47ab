// Fetches files through the module's download service, one transfer at a time:
// CmdOpenFile names the file and ReplyFileInfo gives its size; each CmdSendFile then brings a
// batch of ReplyFileChunk messages followed by ReplyFileMore (ask again) or ReplyFileDone
// (the file is complete). The module names no file in its chunks, so a second transfer
// started before the first ends would mix their bytes: requests wait in a queue.

import {
  EncodeOpenFile,
  EncodeSendFile,
  ReplyFileChunk,
  ReplyFileDone,
  ReplyFileInfo,
  ReplyFileMore,
} from './protocol.js';

export class DownloadError extends Error {
  constructor(path, message) {
    super(message);
    this.path = path;
  }
}

export class Downloader {
  // `send(bytes)` hands one command to the connection; `onProgress({path, received, size})`
  // is told of every chunk.
  constructor(send, onProgress = () => {}) {
    this.send = send;
    this.onProgress = onProgress;
    this.queue = [];
    this.current = null;
  }

  // Resolves with the file's bytes (Uint8Array); rejects with a DownloadError when the module
  // could not open the file (it answers a size of 0 and no path) or the transfer is abandoned.
  Fetch(path) {
    return new Promise((resolve, reject) => {
      this.queue.push({path, resolve, reject, size: -1, received: 0, parts: []});
      if (!this.current) this.StartNext();
    });
  }

  // Offers one decoded module message; returns true when it belonged to a transfer.
  Handle(message) {
    const t = this.current;
    switch (message.kind) {
      case ReplyFileInfo:
        if (!t || t.size >= 0) return true;
        if (message.malformed) return this.Fail(t, 'the file information was cut short');
        if (message.size === 0 && message.path === '') {
          return this.Fail(t, `the room could not open ${t.path}`);
        }
        t.size = message.size;
        this.send(EncodeSendFile());
        return true;
      case ReplyFileChunk:
        if (!t || !message.data) return true;
        t.parts.push(message.data);
        t.received += message.data.length;
        this.onProgress({path: t.path, received: t.received, size: t.size});
        return true;
      case ReplyFileMore:
        if (t) this.send(EncodeSendFile());
        return true;
      case ReplyFileDone:
        if (t) this.Finish(t);
        return true;
      default:
        return false;
    }
  }

  // Rejects the transfer under way and every queued one (the connection is gone).
  Abandon(reason) {
    const all = (this.current ? [this.current] : []).concat(this.queue);
    this.current = null;
    this.queue = [];
    for (const t of all) t.reject(new DownloadError(t.path, reason));
  }

  StartNext() {
    this.current = this.queue.shift() || null;
    if (this.current) this.send(EncodeOpenFile(this.current.path));
  }

  Finish(t) {
    const bytes = new Uint8Array(t.received);
    let at = 0;
    for (const part of t.parts) {
      bytes.set(part, at);
      at += part.length;
    }
    this.current = null;
    t.resolve(bytes);
    this.StartNext();
  }

  Fail(t, reason) {
    this.current = null;
    t.reject(new DownloadError(t.path, reason));
    this.StartNext();
    return true;
  }
}

// Loads the reel images named by the manifest: {images: {symbol: objectURL}, missing: [...]}.
// `onProgress(fraction, text)` follows the whole load, from 0 to 1.
export async function LoadReelAssets(downloader, onProgress) {
  const decoder = new TextDecoder();
  const manifestPath = 'reels/manifest.json';
  onProgress(0, 'Loading the reels…');
  const manifest = JSON.parse(decoder.decode(await downloader.Fetch(manifestPath)));
  const entries = Array.isArray(manifest.reels) ? manifest.reels : [];
  const images = {};
  const missing = [];
  let done = 0;
  const steps = entries.length + 1;
  onProgress(1 / steps, 'Loading the reels…');
  const previous = downloader.onProgress;
  downloader.onProgress = ({received, size}) => {
    const part = size > 0 ? Math.min(1, received / size) : 0;
    onProgress((1 + done + part) / steps, `Loading the reels… ${done + 1} of ${entries.length}`);
  };
  try {
    for (const entry of entries) {
      const path = `reels/${entry.file}`;
      try {
        const bytes = await downloader.Fetch(path);
        const type = entry.type || (entry.file.endsWith('.svg') ? 'image/svg+xml' : 'image/png');
        images[entry.symbol] = URL.createObjectURL(new Blob([bytes], {type}));
      } catch (e) {
        if (!(e instanceof DownloadError)) throw e;
        missing.push(path);
      }
      done++;
      onProgress((1 + done) / steps, `Loading the reels… ${done} of ${entries.length}`);
    }
  } finally {
    downloader.onProgress = previous;
  }
  return {images, missing};
}
