// Drives Debian's Chromium through Playwright against a running sitebox that
// serves the fixture site, and prints what it saw as one JSON object. The
// Python side (test_browser.py) judges the result.
//
//   node browser.mjs --base http://127.0.0.1:8080 --site DIR/public_html --out DIR
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i >= 0 ? process.argv[i + 1] : fallback;
}

const base = option('base', 'http://127.0.0.1:8080');
const site = option('site');
const out = option('out', os.tmpdir());
const executablePath = option('chromium', '/usr/bin/chromium');
const video = option('video', '');
const livePage = option('live', 'live/note.html');
const step = (msg) => process.stderr.write('browser: ' + msg + '\n');

const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'sitebox-chromium-'));
const result = { console: [], pageErrors: [], failed: [], responses: [] };

const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath,
  headless: true,
  viewport: { width: 900, height: 700 },
  args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

try {
  const page = context.pages()[0] ?? await context.newPage();
  page.setDefaultTimeout(20000);
  page.on('console', (m) => { if (m.type() === 'error') result.console.push(m.text()); });
  page.on('pageerror', (e) => result.pageErrors.push(String(e)));
  page.on('requestfailed', (r) => result.failed.push(r.url() + ' ' + (r.failure()?.errorText ?? '')));
  page.on('response', async (r) => {
    const entry = { url: r.url(), status: r.status(), contentType: r.headers()['content-type'] ?? null,
                    contentRange: r.headers()['content-range'] ?? null, range: null };
    result.responses.push(entry);
    try { entry.range = (await r.request().allHeaders())['range'] ?? null; } catch { /* page gone */ }
  });

  // The root page: stylesheet, module script, WebAssembly, images.
  step('index');
  await page.goto(base + '/', { waitUntil: 'load' });
  await page.waitForFunction(() => ['module', 'wasm'].every(
    (id) => document.getElementById(id).textContent !== 'pending'));
  result.index = await page.evaluate(() => ({
    title: document.title,
    module: document.getElementById('module').textContent,
    wasm: document.getElementById('wasm').textContent,
    bodyColor: getComputedStyle(document.body).color,
    h1Color: getComputedStyle(document.querySelector('h1')).color,
    background: getComputedStyle(document.body).backgroundImage,
    images: [...document.images].map((i) => ({ src: i.getAttribute('src'), complete: i.complete,
                                               width: i.naturalWidth, height: i.naturalHeight })),
  }));
  await page.screenshot({ path: path.join(out, 'index.png') });

  // The clip: play it, then seek; Chromium fetches media with Range requests.
  if (video) {
    step('video');
    result.video = await page.evaluate(async () => {
      const v = document.getElementById('clip');
      const within = (ms, what, p) => Promise.race([p, new Promise((_, no) =>
        setTimeout(() => no(new Error(what + ' timed out; readyState ' + v.readyState +
                                      ', error ' + (v.error && v.error.code))), ms))]);
      try {
        await within(10000, 'play', v.play());
        await within(10000, 'playback', new Promise((ok) => {
          const tick = () => (v.currentTime > 0.5 ? ok() : setTimeout(tick, 50));
          tick();
        }));
        const played = v.currentTime;
        v.pause();
        const seeked = new Promise((ok) => v.addEventListener('seeked', ok, { once: true }));
        v.currentTime = 3.2;
        await within(10000, 'seek', seeked);
        return { played, seekedTo: v.currentTime, duration: v.duration, error: null,
                 width: v.videoWidth, height: v.videoHeight };
      } catch (e) {
        return { error: String(e) };
      }
    });
  }

  // A listing: every link, clicked, leads to its file (or to the next listing).
  step('listing');
  const listingUrl = base + '/docs/';
  await page.goto(listingUrl);
  await page.screenshot({ path: path.join(out, 'listing.png') });
  const anchors = await page.$$eval('a', (as) => as.map((a) => ({ href: a.getAttribute('href'), text: a.textContent })));
  result.listing = [];
  for (let i = 0; i < anchors.length; i++) {
    await page.goto(listingUrl);
    const [response] = await Promise.all([page.waitForNavigation(), page.locator('a').nth(i).click()]);
    const rel = decodeURIComponent(new URL(page.url()).pathname).replace(/^\//, '');
    const entry = { ...anchors[i], url: page.url(), status: response?.status() ?? null, matches: false };
    if (rel.endsWith('/')) {
      // A folder: its listing names exactly the folder's members.
      const members = fs.readdirSync(path.join(site, rel), { withFileTypes: true })
        .map((d) => d.name + (d.isDirectory() ? '/' : ''));
      const shown = await page.$$eval('a', (as) => as.map((a) => a.textContent));
      entry.matches = JSON.stringify([...shown].sort()) === JSON.stringify(members.sort());
    } else {
      const body = await response.body();
      entry.matches = body.equals(fs.readFileSync(path.join(site, rel)));
    }
    result.listing.push(entry);
  }

  // Reloads: unchanged means 304; a change on disk a second or more later
  // shows up at once.
  step('reload');
  const live = path.join(site, livePage);
  // Playwright reports a revalidated page with the status of the cached
  // reply; the status that came over the wire is in the raw response head.
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  const urls = new Map();
  const wire = [];
  cdp.on('Network.requestWillBeSent', (e) => urls.set(e.requestId, e.request.url));
  cdp.on('Network.responseReceivedExtraInfo', (e) => wire.push({ url: urls.get(e.requestId), status: e.statusCode }));
  const liveUrl = base + '/' + livePage;
  const wireStatus = async (seen) => {
    for (let i = 0; i < 50; i++) {
      const mine = wire.filter((w) => w.url === liveUrl);
      if (mine.length > seen) return mine[mine.length - 1].status;
      await new Promise((ok) => setTimeout(ok, 20));
    }
    return null;
  };
  const reload = async () => {
    const seen = wire.filter((w) => w.url === liveUrl).length;
    const r = await page.reload();
    const ims = (await r.request().allHeaders())['if-modified-since'] ?? null;
    return { status: await wireStatus(seen), ifModifiedSince: ims,
             text: await page.textContent('#v'), lastModified: r.headers()['last-modified'] ?? null };
  };
  const first = await page.goto(liveUrl);
  result.reload = { first: { status: first.status(), text: await page.textContent('#v') } };
  result.reload.unchanged = await reload();
  const before = fs.statSync(live).mtimeMs;
  fs.writeFileSync(live, fs.readFileSync(live, 'utf8').replace('version 1', 'version 2'));
  const later = Math.max(Date.now(), before + 2000) / 1000;
  fs.utimesSync(live, later, later);
  result.reload.changed = await reload();
  result.reload.again = await reload();
} catch (e) {
  result.error = String(e && e.stack || e);
} finally {
  await context.close();
  fs.rmSync(userDataDir, { recursive: true, force: true });
}
process.stdout.write(JSON.stringify(result, null, 1) + '\n');
