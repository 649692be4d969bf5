// The page's service worker: every file of this build in one cache named by the build, so that
// after one visit the page loads and plays with no network. A new build's worker waits until
// the page asks it to take over (the page offers a reload), so a session never mixes builds.
// Only the page and its own files are answered from the cache; every other address of the
// server goes to the network as if there were no worker.
'use strict';
const kVersion = '@VERSION@';
const kFiles = [@FILES@];
const kCache = `vaskaro-${kVersion}`;
const kScope = new URL(self.registration.scope);
const kPage = new URL('index.html', kScope).href;
const kOwn = new Set(kFiles.map((f) => new URL(f, kScope).href));

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(kCache).then((cache) =>
    cache.addAll(kFiles.map((f) => new Request(new URL(f, kScope), { cache: 'reload' })))));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith('vaskaro-') && n !== kCache).map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

self.addEventListener('message', (event) => {
  if (event.data === 'take over') self.skipWaiting();
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  url.search = '';
  url.hash = '';
  // The page itself, whatever its query (?time=, ?top10=1).
  const page = request.mode === 'navigate' && (url.href === kScope.href || url.href === kPage);
  if (!page && !kOwn.has(url.href)) return;
  event.respondWith(caches.open(kCache)
    .then((cache) => cache.match(page ? kPage : url.href))
    .then((hit) => hit || fetch(request)));
});
