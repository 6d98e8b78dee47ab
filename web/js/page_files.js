// What a visit keeps for the next one: the page's own files, by the service worker (sw.js),
// and the player this browser last played as, so that a return goes to the room at once.

const kPlayerKey = 'slotroom-player';

// The addresses of the hashed files the page's index.html names: its stylesheet, icon and
// scripts, its preloaded modules and the modules of its import map. None when the room
// serves the files under their plain names only.
export function PageFiles(doc = document) {
  const paths = new Set();
  for (const e of doc.querySelectorAll('link[href], script[src]')) {
    paths.add(e.getAttribute('href') ?? e.getAttribute('src'));
  }
  for (const map of doc.querySelectorAll('script[type="importmap"]')) {
    try {
      for (const to of Object.values(JSON.parse(map.textContent).imports ?? {})) paths.add(to);
    } catch {
      // A map that is not JSON maps nothing.
    }
  }
  const base = doc.baseURI;
  return [...paths].map((p) => new URL(p, base).pathname).filter((p) => /\.[0-9a-f]{16}(\.\w+)?$/.test(p));
}

// Registers the service worker and tells it which files to keep.
export async function KeepPageFiles(doc = document, workers = globalThis.navigator?.serviceWorker) {
  const paths = PageFiles(doc);
  if (!workers || paths.length === 0) return;
  try {
    await workers.register('/sw.js', {scope: '/'});
    const registration = await workers.ready;
    registration.active?.postMessage({type: 'keep', paths});
  } catch {
    // Without the worker the browser's own cache still keeps the hashed files.
  }
}

// The player {id, name} this browser last played as, or null.
export function KnownPlayer(storage = globalThis.localStorage) {
  try {
    const player = JSON.parse(storage?.getItem(kPlayerKey) ?? 'null');
    return Number.isSafeInteger(player?.id) && typeof player.name === 'string' ? player : null;
  } catch {
    return null;
  }
}

export function RememberPlayer({id, name}, storage = globalThis.localStorage) {
  try {
    storage?.setItem(kPlayerKey, JSON.stringify({id, name}));
  } catch {
    // A page without storage asks the room who is signed in at every visit.
  }
}

export function ForgetPlayer(storage = globalThis.localStorage) {
  try {
    storage?.removeItem(kPlayerKey);
  } catch {
    // Nothing was kept.
  }
}
