// A page's requests as the DevTools protocol sees them: which reached the network (neither
// the service worker nor the browser's cache answered them) and when the game socket began
// its handshake; and, when asked, a slow network for the page.

// `throttle`: {bitsPerSecond, latencyMs} for both directions, or null for the network as it is.
export async function WatchNetwork(page, {throttle = null} = {}) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  if (throttle) {
    await cdp.send('Network.emulateNetworkConditions', {
      offline: false,
      latency: throttle.latencyMs,
      downloadThroughput: throttle.bitsPerSecond / 8,
      uploadThroughput: throttle.bitsPerSecond / 8,
    });
  }
  let requests = new Map();
  let socketAt = null;
  cdp.on('Network.requestWillBeSent', (e) => {
    if (!/^https?:/.test(e.request.url)) return;  // blob: and data: addresses
    if (!requests.has(e.requestId)) {
      requests.set(e.requestId, {url: e.request.url, at: e.timestamp, cached: false, worker: false});
    }
  });
  cdp.on('Network.requestServedFromCache', (e) => {
    const r = requests.get(e.requestId);
    if (r) r.cached = true;
  });
  cdp.on('Network.responseReceived', (e) => {
    const r = requests.get(e.requestId);
    if (!r) return;
    r.cached ||= Boolean(e.response.fromDiskCache || e.response.fromPrefetchCache);
    r.worker = Boolean(e.response.fromServiceWorker);
    r.status ??= e.response.status;
  });
  // The status on the wire: a revalidated file is a 304 there, and 200 from the cache above.
  cdp.on('Network.responseReceivedExtraInfo', (e) => {
    const r = requests.get(e.requestId);
    if (r) r.status = e.statusCode;
  });
  cdp.on('Network.webSocketWillSendHandshakeRequest', (e) => {
    socketAt ??= e.timestamp;
  });
  const fromNetwork = () => [...requests.values()].filter((r) => !r.cached && !r.worker);
  const Plain = ({url, status}) => ({url, status});
  return {
    // Forgets what was seen: the next visit is counted alone.
    Reset() {
      requests = new Map();
      socketAt = null;
    },
    // The requests that reached the network, as {url, status}.
    Network: () => fromNetwork().map(Plain),
    // Those made before the game socket's handshake began (all of them while there is none).
    BeforeSocket: () => fromNetwork().filter((r) => socketAt === null || r.at < socketAt).map(Plain),
    socketOpened: () => socketAt !== null,
    Detach: () => cdp.detach().catch(() => {}),
  };
}

// Resolves once the service worker holds every hashed file the page's index.html names (its
// links, scripts and import map), as web/js/page_files.js tells it to.
export function PageFilesKept(page, timeout) {
  return page.waitForFunction(async () => {
    const hashed = /\.[0-9a-f]{16}(\.\w+)?$/;
    const named = new Set();
    for (const e of document.querySelectorAll('link[href], script[src]')) {
      named.add(new URL(e.getAttribute('href') ?? e.getAttribute('src'), document.baseURI).pathname);
    }
    const map = document.querySelector('script[type="importmap"]');
    for (const to of Object.values(map ? JSON.parse(map.textContent).imports : {})) {
      named.add(new URL(to, document.baseURI).pathname);
    }
    const wanted = [...named].filter((p) => hashed.test(p));
    if (wanted.length === 0) return false;
    const held = new Set((await (await caches.open('slotroom-page-1')).keys()).map((r) => new URL(r.url).pathname));
    return wanted.every((p) => held.has(p));
  }, null, {timeout, polling: 100});
}
