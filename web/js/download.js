// Fetches files through the module's download service, one transfer at a time:
// CmdOpenFile names the file and ReplyFileInfo gives its size; each CmdSendFile then brings a
// batch of ReplyFileChunk messages followed by ReplyFileMore (ask again) or ReplyFileDone
// (the file is complete). The module names no file in its chunks, so a second transfer
// started before the first ends would mix their bytes: requests wait in a queue. A file held
// in the FileCache at the size ReplyFileInfo gives is not transferred again.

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

// Files kept in the browser's Cache Storage, keyed by name and size: a file the module
// reports at the size of the copy held is taken from the cache, and no CmdSendFile is sent
// for it. `caches` is the browser's CacheStorage (absent on pages that are not a secure
// context, where every file is downloaded).
export class FileCache {
  constructor(caches = globalThis.caches, name = 'slotroom-files-1') {
    this.caches = caches;
    this.name = name;
    this.open = null;
  }

  // The address under which a file of a size is kept; never fetched from the network.
  static Key(path, size) {
    const base = globalThis.location?.origin && globalThis.location.origin !== 'null' ?
        globalThis.location.origin : 'http://slotroom.invalid';
    return `${base}/.files/${encodeURIComponent(path)}?size=${size}`;
  }

  Cache() {
    if (!this.caches) return Promise.resolve(null);
    this.open ??= this.caches.open(this.name).catch(() => null);
    return this.open;
  }

  // The bytes held for `path` at `size`, or null.
  async Get(path, size) {
    try {
      const cache = await this.Cache();
      const response = cache && await cache.match(FileCache.Key(path, size));
      if (!response) return null;
      const bytes = new Uint8Array(await response.arrayBuffer());
      return bytes.length === size ? bytes : null;
    } catch {
      return null;
    }
  }

  async Put(path, bytes) {
    try {
      const cache = await this.Cache();
      if (cache) await cache.put(FileCache.Key(path, bytes.length), new Response(bytes));
    } catch {
      // A full or refused cache only means downloading again next time.
    }
  }
}

export class Downloader {
  // `send(bytes)` hands one command to the connection; `onProgress({path, received, size})`
  // is told of every chunk; `cache` (a FileCache or null) holds files between visits.
  constructor(send, onProgress = () => {}, cache = null) {
    this.send = send;
    this.onProgress = onProgress;
    this.cache = cache;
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
        if (this.cache && t.size > 0) this.FromCache(t);
        else this.send(EncodeSendFile());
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

  async FromCache(t) {
    const held = await this.cache.Get(t.path, t.size);
    if (t !== this.current) return;
    if (!held) {
      this.send(EncodeSendFile());
      return;
    }
    t.parts = [held];
    t.received = held.length;
    t.cached = true;
    this.onProgress({path: t.path, received: t.received, size: t.size});
    this.Finish(t);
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
    if (this.cache && !t.cached && bytes.length > 0) this.cache.Put(t.path, bytes);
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
