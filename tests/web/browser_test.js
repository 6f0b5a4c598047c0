// Debian's Chromium on the real program, headless on the virtual port, at a phone's
// 390×844: a tapped tile switches the port and lights; a change made elsewhere is
// followed; a schedule page edited on the phone reaches the window and arms; a
// restarted program is reconnected to. Then the figures: tap to lit tile over 200
// taps, an API request on a kept-alive connection, five idle pages.
// Usage: node browser_test.js TOLVANE WINIO_DIR WORK [SCREENSHOT]
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [tolvanePath, winioDir, work, screenshot] = process.argv.slice(2);
let passed = 0;
let failed = 0;
let program = null;
let port = 0;

function check(ok, what) {
  if (ok) { passed++; console.log('PASS: ' + what); } else { failed++; console.log('FAIL: ' + what); }
}
const wait = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => { const p = server.address().port; server.close(() => resolve(p)); });
  });
}

async function startProgram() {
  program = spawn(tolvanePath, ['--headless', '--web', `127.0.0.1:${port}`], {
    env: { ...process.env, LD_LIBRARY_PATH: winioDir, TOLVANE_VPORT_STATE: path.join(work, 'port.state'),
           TOLVANE_VPORT_TRACE: path.join(work, 'port.trace') },
    stdio: ['ignore', 'ignore', fs.openSync(path.join(work, 'tolvane.err'), 'a')],
  });
  for (let i = 0; i < 100; ++i) {
    try { await api('GET', '/api/session'); return; } catch (e) { await wait(50); }
  }
  throw new Error('tolvane did not start');
}

async function stopProgram() {
  const ended = new Promise((r) => program.once('exit', r));
  program.kill('SIGTERM');
  await ended;
}

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
let token = '';
function api(method, url, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : JSON.stringify(body);
    const request = http.request({ host: '127.0.0.1', port, method, path: url, agent,
      headers: data === undefined ? {} : { 'Content-Type': 'application/json', 'X-Tolvane-CSRF': token,
                                           'Content-Length': Buffer.byteLength(data) } }, (response) => {
      let text = '';
      response.on('data', (c) => { text += c; });
      response.on('end', () => resolve({ status: response.statusCode, json: text ? JSON.parse(text) : null }));
    });
    request.on('error', reject);
    request.end(data);
  });
}

// The last byte written to the data register at 0x378, from the port's trace.
function lastWrite() {
  const lines = fs.readFileSync(path.join(work, 'port.trace'), 'utf8').trim().split('\n');
  for (let i = lines.length - 1; i >= 0; --i) {
    const f = lines[i].split(' ');
    if (f[2] === 'W' && f[3] === '0x378') return parseInt(f[5], 16);
  }
  return null;
}

function percentile(list, p) {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(p / 100 * sorted.length) - 1)];
}

function cpuTicks(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
}
function rssKiB(pid) {
  return Number(fs.readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * 4;
}

const tileLit = (page, n) => page.$eval(`.tile[data-relay="${n}"]`, (t) => t.classList.contains('lit') && !t.classList.contains('pending'));
const waitTile = (page, n, lit) => page.waitForFunction((n, lit) => {
  const t = document.querySelector(`.tile[data-relay="${n}"]`);
  return t.classList.contains('lit') === lit && !t.classList.contains('pending');
}, { timeout: 5000, polling: 'mutation' }, n, lit);

(async () => {
  port = await freePort();
  await startProgram();
  token = (await api('GET', '/api/session')).json.csrf;
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', `--user-data-dir=${path.join(work, 'chromium')}`],
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
    await page.goto(`http://127.0.0.1:${port}/`);
    await page.waitForSelector('#panels:not([hidden])');
    check(await page.$eval('#link', (e) => e.textContent) === '已连接', 'the page connects and shows the state');

    // A tap on "第一路": pending until the state event, then lit; the port holds D7.
    await page.tap('.tile[data-relay="1"]');
    await waitTile(page, 1, true);
    check(lastWrite() === 0x80, 'a tap on 第一路 writes 0x80 to the port and lights its tile');

    // A change made by another front end through the same control surface: the page follows.
    await api('POST', '/api/all', { on: true });
    await page.waitForFunction(() => document.querySelectorAll('.tile.lit').length === 8, { timeout: 5000 });
    check(lastWrite() === 0xff, 'all on made elsewhere lights all eight tiles');
    await api('POST', '/api/all', { on: false });
    await page.waitForFunction(() => document.querySelectorAll('.tile.lit').length === 0, { timeout: 5000 });

    // The weekly schedule: page 2, Wednesday, its first period, edited on the phone.
    await page.tap('#modeChoice button[data-mode="time_period"]');
    await page.waitForFunction(() => !document.querySelector('#days input').disabled, { timeout: 5000 });
    await page.tap('#pageTabs button:nth-child(2)');
    const day3 = '#days label:nth-child(3) input';
    const wanted = !(await page.$eval(day3, (e) => e.checked));
    await page.tap(day3);
    const from = '#periods .period:nth-child(1) input[aria-label="开始"]';
    await page.click(from, { clickCount: 3 });
    await page.type(from, '06:00:00');
    await page.keyboard.press('Tab');
    await page.waitForFunction((w) => document.querySelector('#days label:nth-child(3) input').checked === w,
                                { timeout: 5000 }, wanted);
    let state = (await api('GET', '/api/state')).json;
    await wait(200);
    state = (await api('GET', '/api/state')).json;
    check(state.schedule.pages[1].days[2].on === wanted && state.schedule.pages[1].periods[0].from.text === '06:00:00',
          'a schedule page edited on the phone shows in the window');
    await page.tap('#arm');
    await page.waitForFunction(() => document.querySelector('#armed').textContent === '已设定', { timeout: 5000 });
    check((await api('GET', '/api/state')).json.schedule.armed, 'arming from the phone arms the window\'s schedule');
    await page.tap('#stop');
    await page.waitForFunction(() => document.querySelector('#armed').textContent === '', { timeout: 5000 });
    await page.tap('#modeChoice button[data-mode="manual"]');
    await page.waitForFunction(() => !document.querySelector('.tile[data-relay="1"]').disabled, { timeout: 5000 });

    // The program restarted: the page says so, then reconnects by itself with the new token.
    await stopProgram();
    await page.waitForFunction(() => document.querySelector('#link').classList.contains('down'), { timeout: 5000 });
    await startProgram();
    token = (await api('GET', '/api/session')).json.csrf;
    await page.waitForFunction(() => document.querySelector('#link').classList.contains('up'), { timeout: 15000 });
    await page.tap('.tile[data-relay="8"]');
    await waitTile(page, 8, true);
    check(lastWrite() === 0x01, 'after a restart the page reconnects and a tap on 第八路 writes 0x01');
    await page.tap('.tile[data-relay="8"]');
    await waitTile(page, 8, false);

    if (screenshot) {
      for (const n of [1, 4]) await api('POST', `/api/relay/${n}`, { on: true });
      await waitTile(page, 4, true);
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: screenshot });
      await api('POST', '/api/all', { on: false });
      await page.waitForFunction(() => document.querySelectorAll('.tile.lit').length === 0, { timeout: 5000 });
    }

    // Tap → port written → event → page updated, in the page's own time.
    const taps = [];
    for (let i = 0; i < 200; ++i) {
      const lit = !(await tileLit(page, 3));
      taps.push(await page.evaluate((lit) => new Promise((resolve) => {
        const tile = document.querySelector('.tile[data-relay="3"]');
        const start = performance.now();
        const observer = new MutationObserver(() => {
          if (tile.classList.contains('lit') === lit && !tile.classList.contains('pending')) {
            observer.disconnect();
            resolve(performance.now() - start);
          }
        });
        observer.observe(tile, { attributes: true, subtree: true, childList: true, characterData: true });
        tile.click();
      }), lit));
    }
    console.log(`FIGURE: tap to lit tile, 200 taps: median ${percentile(taps, 50).toFixed(1)} ms, ` +
                `p99 ${percentile(taps, 99).toFixed(1)} ms, max ${Math.max(...taps).toFixed(1)} ms`);

    // One API request on a kept-alive connection.
    const requests = [];
    for (let i = 0; i < 500; ++i) {
      const start = process.hrtime.bigint();
      await api('GET', '/api/state');
      requests.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    console.log(`FIGURE: GET /api/state kept alive, 500 requests: median ${percentile(requests, 50).toFixed(2)} ms, ` +
                `p99 ${percentile(requests, 99).toFixed(2)} ms`);

    // Five pages open and idle.
    const pages = [page];
    for (let i = 0; i < 4; ++i) {
      const p = await browser.newPage();
      await p.setViewport({ width: 390, height: 844 });
      await p.goto(`http://127.0.0.1:${port}/`);
      await p.waitForSelector('#panels:not([hidden])');
      pages.push(p);
    }
    const idleSeconds = Number(process.env.WEB_IDLE_SECONDS || 20);
    await wait(2000);
    const ticks0 = cpuTicks(program.pid);
    const rss0 = rssKiB(program.pid);
    await wait(idleSeconds * 1000);
    const cpu = (cpuTicks(program.pid) - ticks0) / 100 / idleSeconds * 100;
    const growth = (rssKiB(program.pid) - rss0) / 1024;
    console.log(`FIGURE: five idle pages, ${idleSeconds} s: CPU ${cpu.toFixed(2)} % of a core, ` +
                `memory ${growth >= 0 ? '+' : ''}${growth.toFixed(2)} MB (resident ${(rssKiB(program.pid) / 1024).toFixed(1)} MB)`);
    check(cpu <= 1.0 && growth <= 10, 'five idle pages: CPU at most 1 % of a core, memory growth at most 10 MB');
    check(await page.$eval('#clock', (e) => /^\d\d:\d\d:\d\d$/.test(e.textContent)), 'the page shows the window\'s clock');
  } finally {
    await browser.close();
    await stopProgram();
  }
})().catch((error) => { console.log('FAIL: ' + error.stack); failed++; })
  .finally(() => {
    console.log(`${passed} passed, ${failed} failed`);
    process.exit(failed === 0 && passed > 0 ? 0 : 1);
  });
