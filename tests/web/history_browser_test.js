// The history view in Debian's Chromium at a phone's 390×844, on the real program
// with its window (on Xvfb), a history file and a real Mosquitto: relays switched from
// the page, over MQTT, by a click in the window (xdotool) and by a schedule period a
// few seconds long show in the timeline as bars with who switched them on and off,
// without reloading the page; a tapped bar and a lane chosen from the keyboard say
// so; the latest changes list their causes newest first; each relay's time on today
// reads "第二路: 今天 2 s"; a name with markup is text; the 7-day span draws dates under
// the lanes; the CSV link downloads the span; nothing breaks the page's script or its
// Content-Security-Policy; the view fits the phone and every control is named and big
// enough to tap.
// Usage: node history_browser_test.js TOLVANE WINIO_DIR WORK [SCREENSHOT]
'use strict';
const { spawn, execFile } = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { promisify } = require('util');
const puppeteer = require('puppeteer-core');
const { check, finish, wait, freePort, apiClient } = require('./browser_support');

const run = promisify(execFile);
const [tolvanePath, winioDir, work, screenshot] = process.argv.slice(2);
const node = 'hist';
const children = [];
let port = 0;
let brokerPort = 0;
let cookie = '';
let token = '';



const api = apiClient(() => ({ port, cookie, token }), undefined);
async function command(method, url, body) {
  const answer = await api(method, url, body);
  if (answer.status !== 200) throw new Error(`${method} ${url}: ${answer.status} ${JSON.stringify(answer.json)}`);
}

function start(command, args, env = {}, stdio = ['ignore', 'ignore', 'ignore']) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio });
  children.push(child);
  return child;
}

async function until(what, test, timeoutMs = 10000) {
  for (const end = Date.now() + timeoutMs; Date.now() < end; await wait(50)) {
    const value = await test().catch(() => null);
    if (value) return value;
  }
  throw new Error(what);
}

// Xvfb on a display it picks itself; its number.
async function startDisplay() {
  const xvfb = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {},
                     ['ignore', 'ignore', 'ignore', 'pipe']);
  let text = '';
  xvfb.stdio[3].on('data', (c) => { text += c; });
  return ':' + await until('Xvfb did not start', async () => text.includes('\n') && text.trim());
}

async function startBroker() {
  brokerPort = await freePort();
  const conf = path.join(work, 'broker.conf');
  fs.writeFileSync(conf, `listener ${brokerPort} 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n`);
  start('mosquitto', ['-c', conf]);
  await until('the broker did not start', () => run('mosquitto_pub', ['-p', String(brokerPort), '-t', 'probe', '-n']).then(() => true));
}
const publish = (topic, payload) => run('mosquitto_pub', ['-p', String(brokerPort), '-q', '1', '-t', topic, '-m', payload]);

// The program with its window, the history in work, MQTT and the page; signed in with
// the login address it writes.
async function startProgram(display) {
  port = await freePort();
  start(tolvanePath, ['--web', `127.0.0.1:${port}`, '--history', path.join(work, 'history.db'),
                      '--mqtt', `mqtt://127.0.0.1:${brokerPort}`, '--mqtt-node', node],
        { DISPLAY: display, QT_QPA_PLATFORM: 'xcb', LD_LIBRARY_PATH: winioDir, XDG_RUNTIME_DIR: work,
          TOLVANE_VPORT_STATE: path.join(work, 'port.state'), TOLVANE_VPORT_TRACE: path.join(work, 'port.trace') },
        ['ignore', 'ignore', fs.openSync(path.join(work, 'tolvane.err'), 'a')]);
  const linkFile = path.join(work, 'tolvane', `web-${port}.url`);
  const link = await until('tolvane wrote no login address', async () => fs.readFileSync(linkFile, 'utf8').trim());
  cookie = await until('the login address does not log in', () => new Promise((resolve, reject) => {
    http.get(link, { agent: false }, (response) => {
      response.resume();
      const set = (response.headers['set-cookie'] || []).find((c) => c.startsWith('tolvane_session='));
      if (set) resolve(set.split(';')[0]); else reject(new Error(String(response.statusCode)));
    }).on('error', reject);
  }));
  token = (await api('GET', '/api/session')).json.csrf;
  return link;
}

// The main window, and a click at a point of its client area (below the menu bar,
// whose client area is 426 px high).
async function findWindow(display) {
  const env = { ...process.env, DISPLAY: display };
  const { stdout } = await run('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Tolvane  Ver:1\\.1$'],
                               { env, timeout: 30000 });
  const window = stdout.trim().split('\n')[0];
  const geometry = (await run('xdotool', ['getwindowgeometry', '--shell', window], { env })).stdout;
  const menu = Number(geometry.match(/HEIGHT=(\d+)/)[1]) - 426;
  return (x, y) => run('xdotool', ['mousemove', '--window', window, String(x), String(y + menu), 'click', '1'], { env });
}

const waitTile = (page, relay, lit, timeout = 10000) => page.waitForFunction((relay, lit) => {
  const tile = document.querySelector(`.tile[data-relay="${relay}"]`);
  return tile.classList.contains('lit') === lit && !tile.classList.contains('pending');
}, { timeout, polling: 'mutation' }, relay, lit);

// Each lane's bars as [cause on, cause off].
const lanes = (page) => page.$$eval('#lanes .lane', (list) => list.map((lane) =>
  [...lane.querySelectorAll('.bar')].map((bar) => [bar.dataset.on, bar.dataset.off])));

const two = (n) => String(n).padStart(2, '0');
const clockText = (d) => `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;

// Relay 4 on by a schedule period from 2 s to 4 s from now, today only: the schedule's
// page 5 drives D4, relay 4. Every other period is off. Waits for it on and off again.
async function schedulePeriod(page) {
  while (new Date().getHours() === 23 && new Date().getMinutes() === 59) await wait(1000); // a period within today
  await command('POST', '/api/mode', { mode: 'time_period' });
  const off = { periods: [{ enabled: false }, { enabled: false }, { enabled: false }] };
  for (let p = 1; p <= 8; ++p) await command('PUT', `/api/schedule/${p}`, off);
  const today = (new Date().getDay() + 6) % 7; // Monday first
  const now = Date.now();
  await command('PUT', '/api/schedule/5', { days: [0, 1, 2, 3, 4, 5, 6].map((d) => d === today),
                                            periods: [{ enabled: true }, {}, {}] });
  await command('PUT', '/api/schedule/5', { periods: [{ from: clockText(new Date(now + 2000)), to: clockText(new Date(now + 4000)) }, {}, {}] });
  await command('POST', '/api/schedule/arm', {});
  await waitTile(page, 4, true);
  await waitTile(page, 4, false);
  await command('POST', '/api/schedule/stop', {});
  await command('POST', '/api/mode', { mode: 'manual' });
}

// With a screenshot's name, the page with the element at its top, under the sticky header.
async function shoot(page, selector, suffix) {
  if (!screenshot) return;
  await page.$eval(selector, (e) => window.scrollTo(0, e.getBoundingClientRect().top + scrollY -
                                                    document.querySelector('header').offsetHeight));
  await page.screenshot({ path: screenshot.replace(/\.png$/, suffix + '.png') });
}

(async () => {
  const display = await startDisplay();
  await startBroker();
  const link = await startProgram(display);
  const click = await findWindow(display);
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', `--user-data-dir=${path.join(work, 'chromium')}`],
  });
  try {
    const page = await browser.newPage();
    let alerted = false;
    page.on('dialog', (dialog) => { alerted = true; dialog.dismiss(); });
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(error.message));
    page.on('console', (message) => { if (message.type() === 'error') pageErrors.push(message.text()); });
    await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
    await page.goto(link);
    await page.waitForSelector('#historyView:not([hidden])', { timeout: 10000 });
    check(await page.$eval('#historyNote', (e) => e.hidden), 'with a history kept the page shows its history view');

    // The page, MQTT, the window, the schedule: each relay on and off again.
    for (const lit of [true, false]) {
      await page.tap('.tile[data-relay="2"]');
      await waitTile(page, 2, lit);
    }
    // Sent again until taken: the program may not have reached the broker yet.
    for (const payload of ['ON', 'OFF']) {
      await until(`relay 3 ${payload} over MQTT was not taken`, async () => {
        await publish(`tolvane/${node}/relay/3/set`, payload);
        return waitTile(page, 3, payload === 'ON', 1000).then(() => true);
      }, 15000);
    }
    for (const lit of [true, false]) {
      await click(24, 224); // 第一路's box in 手动控制 (CheckBox25)
      await waitTile(page, 1, lit);
    }
    await schedulePeriod(page);

    // The timeline follows without a reload: one bar per relay switched, with its causes.
    const expected = [[['window', 'window']], [['web', 'web']], [['mqtt', 'mqtt']], [['schedule', 'schedule']], [], [], [], []];
    const drawn = await until('the timeline did not follow', async () => {
      const now = await lanes(page);
      return JSON.stringify(now) === JSON.stringify(expected) && now;
    }).catch(() => lanes(page));
    check(JSON.stringify(drawn) === JSON.stringify(expected),
          `relays 1 to 4 switched from the window, the page, MQTT and the schedule: one bar each with its causes (${JSON.stringify(drawn)})`);

    // A tap on 第二路's bar says when it went on and off, and who switched it.
    await page.$eval('#history', (e) => e.scrollIntoView());
    const bar = await page.$eval('.lane[data-relay="2"] .bar', (b) => { const r = b.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; });
    await page.touchscreen.tap(bar[0], bar[1]);
    const told = await page.$eval('#historyBar', (e) => ({ text: e.firstChild.textContent, causes: [...e.querySelectorAll('.who')].map((w) => w.dataset.cause),
                                                          who: [...e.querySelectorAll('.who')].map((w) => w.textContent) }));
    check(/^第二路：\d\d-\d\d \d\d:\d\d:\d\d 至 \d\d-\d\d \d\d:\d\d:\d\d，(\d+ s|< 1 s)$/.test(told.text) && told.causes.join() === 'web,web' &&
          told.who.every((w) => /^[开关]：网页（session \d+ from 127\.0\.0\.1）$/.test(w)),
          `a tap on 第二路's bar tells its start, end and who switched it (${JSON.stringify(told)})`);
    await page.focus('.lane[data-relay="4"]');
    await page.keyboard.press('Enter');
    const keyed = await page.$eval('#historyBar', (e) => [...e.querySelectorAll('.who')].map((w) => w.textContent));
    check(keyed.length === 2 && keyed[0] === '开：时间段（page 5, period 1）' && keyed[1].startsWith('关：时间段'),
          `Enter on 第四路's lane shows its bar: the schedule's period (${keyed.join(' / ')})`);

    await shoot(page, '#history', '');
    await shoot(page, '#historyBar', '-list');

    const listed = await page.$$eval('#historyChanges li', (items) => items.map((li) => li.dataset.cause));
    const ours = listed.filter((c) => ['web', 'mqtt', 'window', 'schedule'].includes(c));
    check(ours.join() === 'schedule,schedule,window,window,mqtt,mqtt,web,web',
          `the latest changes list the causes newest first (${listed.join(', ')})`);

    const today = await page.$$eval('#historyToday li', (items) => items.map((li) => li.textContent));
    const days = (await api('GET', '/api/history')).json.days;
    const seconds = days[days.length - 1].onMs[1] / 1000;
    check(today.length === 8 && today.every((line) => /^第.路: 今天 (\d+ h \d+ min|\d+ min|\d+ s|< 1 s|0 min)$/.test(line)) &&
          today[1] === (seconds >= 1 ? `第二路: 今天 ${Math.floor(seconds)} s` : '第二路: 今天 < 1 s') && today[4] === '第五路: 今天 0 min',
          `each relay's time on today, as the program counts it (${today.join(' / ')})`);

    const markup = '<img src=x onerror=alert(1)>水泵';
    await command('PUT', '/api/relay/2', { name: markup });
    await page.waitForFunction((name) => document.querySelector('.lane[data-relay="2"] .title').textContent === name,
                               { timeout: 5000 }, markup).catch(() => { /* the check says what it shows */ });
    const named = await page.evaluate(() => ({ title: document.querySelector('.lane[data-relay="2"] .title').textContent,
                                               today: document.querySelectorAll('#historyToday li')[1].textContent,
                                               images: document.querySelectorAll('img').length }));
    check(named.title === markup && named.today.startsWith(markup + ': 今天 ') && named.images === 0 && !alerted,
          `a name with markup is text in the lane and the times of today (${JSON.stringify(named)})`);

    await page.tap('#historySpan button:nth-child(2)');
    const dates = await until('the 7-day span drew no dates', () => page.$$eval('#historyAxis text', (t) => {
      const labels = t.map((e) => e.textContent);
      return labels.length >= 6 && labels.every((l) => /^\d\d-\d\d$/.test(l)) && labels;
    })).catch(() => []);
    const weekLanes = await lanes(page);
    await shoot(page, '#history', '-week');
    check(dates.length >= 6 && weekLanes.slice(0, 4).every((lane) => lane.length === 1),
          `7 天 draws a date under each day (${dates.join(' ')}) and the same bars`);

    const csv = await page.evaluate(async () => {
      const response = await fetch(document.querySelector('#historyCsv').href);
      return { type: response.headers.get('content-type'), text: await response.text() };
    });
    const rows = csv.text.trim().split('\r\n');
    check(csv.type === 'text/csv; charset=utf-8' && rows[0].endsWith('moment,outputs before,outputs after,relays on,relays off,cause,detail') &&
          ['window', 'web', 'mqtt', 'schedule'].every((cause) => rows.filter((r) => r.split(',')[5] === cause).length === 2),
          `下载 CSV gives the span's changes, two of each cause (${rows.length - 1} rows)`);

    const small = await page.$$eval('#history button, #history a', (list) => list.filter((c) => c.getClientRects().length)
      .map((c) => { const r = c.getBoundingClientRect(); return r.width >= 44 && r.height >= 44 ? null : `${c.textContent.trim()} ${r.width}×${r.height}`; })
      .filter((s) => s));
    const names = await page.$$eval('#history button', (list) => list.map((c) => c.getAttribute('aria-label') || c.textContent.trim()));
    const wide = [];
    for (const [width, height] of [[360, 640], [1280, 800], [390, 844]]) {
      await page.setViewport({ width, height, isMobile: width < 900, hasTouch: width < 900 });
      const by = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(document.scrollingElement.scrollWidth - innerWidth))));
      if (by > 0) wide.push(`${width}×${height} by ${by} px`);
      if (width === 1280) await shoot(page, '#history', '-desktop');
    }
    check(pageErrors.length === 0, `no script error and nothing the page's Content-Security-Policy refused (${pageErrors.join(' / ') || 'none'})`);
    check(small.length === 0 && new Set(names).size === names.length && names.length === 10 && wide.length === 0,
          `the history's controls are named, each once, at least 44×44 px, and the page does not scroll sideways at 360, 390 or 1280 px (smaller: ${small.join(', ') || 'none'}; wider: ${wide.join(', ') || 'none'})`);

  } finally {
    await browser.close();
  }
})().then(() => null, (error) => error)
  .then(async (error) => {
    for (const child of children.reverse().filter((c) => c.exitCode === null && c.signalCode === null)) {
      const ended = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await Promise.race([ended, wait(5000)]);
    }
    finish(error);
  });
