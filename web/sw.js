// The page's service worker: it keeps the page's files under their hashed names
// ("js/app.0123456789abcdef.js", whose bytes never change) in Cache Storage and answers them
// from there, so that a visit whose index.html is unchanged asks the network for nothing
// else. The page tells it which hashed files its index.html names ("keep"): those missing
// are fetched, and every other is dropped, so the files of an older version go once a page
// of the new one has loaded. Everything else (index.html, /api/, the game socket) goes to the
// network as if there were no worker.

const kCache = 'slotroom-page-1';
// The caches of this worker's earlier versions start so; the reel pictures' cache does not.
const kCachePrefix = 'slotroom-page-';
const kHashed = /\.[0-9a-f]{16}(\.[A-Za-z0-9]+)?$/;

self.addEventListener('install', () => self.skipWaiting());

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith(kCachePrefix) && name !== kCache) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

function Hashed(url) {
  return url.origin === self.location.origin && kHashed.test(url.pathname);
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (!Hashed(url)) return;
  event.respondWith(FromCache(request, url.origin + url.pathname));
});

async function FromCache(request, key) {
  const cache = await caches.open(kCache);
  const held = await cache.match(key);
  if (held) return held;
  const response = await fetch(request);
  if (response.ok && response.type === 'basic') cache.put(key, response.clone()).catch(() => {});
  return response;
}

self.addEventListener('message', (event) => {
  const paths = event.data?.type === 'keep' && Array.isArray(event.data.paths) ? event.data.paths : null;
  if (paths) event.waitUntil(Keep(paths));
});

// Holds the hashed files of `paths` and nothing else.
async function Keep(paths) {
  const wanted = new Set();
  for (const path of paths) {
    try {
      const url = new URL(path, self.location.origin);
      if (Hashed(url)) wanted.add(url.origin + url.pathname);
    } catch {
      // Not an address.
    }
  }
  if (wanted.size === 0) return;
  const cache = await caches.open(kCache);
  const held = new Set();
  for (const request of await cache.keys()) {
    if (wanted.has(request.url)) held.add(request.url);
    else await cache.delete(request);
  }
  // From the browser's own cache where it has them: hashed files are kept there for good.
  await Promise.all([...wanted].filter((url) => !held.has(url)).map(async (url) => {
    try {
      const response = await fetch(url);
      if (response.ok) await cache.put(url, response);
    } catch {
      // Fetched again on the next visit that needs it.
    }
  }));
}
