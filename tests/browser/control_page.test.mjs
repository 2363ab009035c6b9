// The control page driven in headless Chromium against the real tallyvane binary, with a UDP
// socket of our own as the display. The page's htmx comes from the npm package, served at the
// page's own CDN address, so Chromium's integrity check proves the hash in the page. With that
// address refused (no internet), the page falls back to the tool's own copy.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import dgram from 'node:dgram';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import { dirname, resolve } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const binary = process.env.TALLYVANE_BINARY || resolve(here, '../../build/src/tallyvane');
const screenshotPath = process.env.TALLYVANE_SCREENSHOT || resolve(here, '../../build/control-page.png');
const htmxPath = resolve(here, 'node_modules/htmx.org/dist/htmx.min.js');
const htmx = readFileSync(htmxPath);
// One byte changed, and still valid script: only the integrity check can stop it.
const tampered = Buffer.from(htmx.toString('latin1').replace('version:"1.9.10"', 'version:"1.9.11"'), 'latin1');

const tool = 'http://127.0.0.1:8080';
const loopbackHosts = new Set(['127.0.0.1', 'localhost', '[::1]']);
const testTimeout = 30_000;

// ctest runs the tests in two groups at once, each in a process and a network of its own:
// TALLYVANE_BROWSER_GROUP names the group this process runs (every test when unset). Every test
// names its group.
const selectedGroup = process.env.TALLYVANE_BROWSER_GROUP;
function groupTest(group, name, options, fn) {
    const skip = selectedGroup !== undefined && selectedGroup !== group && `in the ${group} group`;
    return test(name, { ...options, skip }, fn);
}

// ---------------------------------------------------------------------------------------------
// Waiting

async function waitUntil(check, timeoutMs, what) {
    const end = Date.now() + timeoutMs;
    for (;;) {
        const value = await check();
        if (value) return value;
        if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
        await delay(20);
    }
}

async function within(promise, timeoutMs, what) {
    let timer;
    const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`timed out after ${timeoutMs} ms waiting for ${what}`)), timeoutMs);
    });
    try {
        return await Promise.race([promise, timeout]);
    } finally {
        clearTimeout(timer);
    }
}

// ---------------------------------------------------------------------------------------------
// The display: our own UDP socket, recording every datagram the tool sends it

async function openDisplay(t) {
    const socket = dgram.createSocket('udp4');
    const received = [];
    socket.on('message', (message) => received.push(JSON.parse(message.toString('utf8'))));
    await new Promise((resolveBind, rejectBind) => {
        socket.once('error', rejectBind);
        socket.bind(0, '127.0.0.1', resolveBind);
    });
    t.after(() => socket.close());
    const describe = () => JSON.stringify(received.slice(-3));
    return {
        address: `127.0.0.1:${socket.address().port}`,
        received,
        // The first datagram from index `from` on for which `match` holds.
        next(match, what, from = received.length, timeoutMs = 3000) {
            return waitUntil(() => received.slice(from).find(match), timeoutMs, `a datagram with ${what}; last: ${describe()}`);
        },
        // The first two datagrams in a row from index `from` on for which `match` holds.
        nextPair(match, what, from = received.length, timeoutMs = 4000) {
            return waitUntil(
                () => {
                    for (let i = from; i + 1 < received.length; ++i) {
                        if (match(received[i], received[i + 1])) return [received[i], received[i + 1]];
                    }
                    return undefined;
                },
                timeoutMs,
                `two datagrams in a row with ${what}; last: ${describe()}`,
            );
        },
    };
}

// ---------------------------------------------------------------------------------------------
// The tool under test

async function fetchText(path) {
    const response = await fetch(tool + path, { signal: AbortSignal.timeout(2000) });
    return { status: response.status, text: await response.text() };
}

async function answers() {
    try {
        return (await fetchText('/state')).status === 200;
    } catch {
        return false;
    }
}

// The htmx script element of the control page: address, integrity hash and crossorigin mode.
function scriptOf(page) {
    const tag = page.match(/<script\b[^>]*>/)?.[0];
    assert.ok(tag, 'the control page has a script element');
    const attribute = (name) => tag.match(new RegExp(`\\s${name}="([^"]*)"`))?.[1];
    return { src: attribute('src'), integrity: attribute('integrity'), crossorigin: attribute('crossorigin') };
}

async function startTool(t, display) {
    assert.ok(existsSync(binary), `no tallyvane binary at ${binary}: build it or set TALLYVANE_BINARY`);
    assert.equal(await answers(), false, 'something already answers on 127.0.0.1:8080; is another tallyvane running?');

    const child = spawn(binary, [display.address], { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const exited = new Promise((resolveExit) => child.once('exit', (code, signal) => resolveExit({ code, signal })));
    const running = () => child.exitCode === null && child.signalCode === null;
    const kill = () => running() && child.kill('SIGKILL');
    process.once('exit', kill);
    t.after(kill);

    await waitUntil(
        async () => {
            if (!running()) throw new Error(`tallyvane exited at start-up (${child.exitCode}): ${stderr}`);
            return answers();
        },
        10_000,
        'tallyvane to answer on 127.0.0.1:8080',
    );
    return {
        script: scriptOf((await fetchText('/')).text),
        async stop() {
            child.kill('SIGINT');
            const status = await within(exited, 5000, 'tallyvane to exit after SIGINT');
            assert.deepEqual(status, { code: 0, signal: null }, `tallyvane's exit after SIGINT; stderr: ${stderr}`);
        },
    };
}

// ---------------------------------------------------------------------------------------------
// The browser

let browser;

before(async () => {
    // launch() gives every run a fresh temporary profile.
    browser = await chromium.launch({
        executablePath: '/usr/bin/chromium',
        headless: true,
        args: [
            '--no-sandbox',
            '--disable-gpu',
            '--disable-background-networking',
            '--disable-component-update',
            '--no-first-run',
            '--disable-sync',
            '--disable-quic',
        ],
    });
});

after(async () => {
    await browser?.close();
});

function isLoopback(url) {
    const { protocol, hostname } = new URL(url);
    return (protocol === 'http:' || protocol === 'https:') && loopbackHosts.has(hostname);
}

// A browser context that serves `cdn` at the page's htmx address, as the CDN would (null: refused
// like everything outside), lets loopback requests through to the tool, but for its htmx when
// `local` stands in for it, and aborts everything else.
async function openContext(t, script, { cdn = htmx, local } = {}) {
    const context = await browser.newContext();
    t.after(() => context.close());
    const blocked = [];
    const htmxServed = [];
    await context.route('**/*', (route) => {
        const url = route.request().url();
        if (url === script.src && cdn) {
            htmxServed.push(url);
            return route.fulfill({
                status: 200,
                headers: {
                    'Content-Type': 'application/javascript; charset=utf-8',
                    // The script is fetched with crossorigin="anonymous": CORS must pass first.
                    'Access-Control-Allow-Origin': '*',
                },
                body: cdn,
            });
        }
        if (local && pathOf(url) === '/htmx.min.js') {
            return route.fulfill({ status: 200, headers: { 'Content-Type': 'text/javascript' }, body: local });
        }
        if (isLoopback(url)) return route.continue();
        blocked.push(url);
        return route.abort('blockedbyclient');
    });
    return { context, blocked, htmxServed };
}

// Everything the page asks of the network and says on its console.
function watch(page) {
    const log = { requests: [], failed: [], console: [] };
    page.on('request', (request) =>
        log.requests.push({ at: Date.now(), method: request.method(), path: pathOf(request.url()), request }),
    );
    page.on('requestfailed', (request) => log.failed.push({ at: Date.now(), path: pathOf(request.url()) }));
    page.on('console', (message) => log.console.push(message.text()));
    log.of = (method, path) => log.requests.filter((r) => r.method === method && (!path || r.path === path));
    return log;
}

function pathOf(url) {
    const parsed = new URL(url);
    return isLoopback(url) ? parsed.pathname : url;
}

async function openPage(context, url) {
    const page = await context.newPage();
    const log = watch(page);
    await page.goto(url);
    return { page, log };
}

// ---------------------------------------------------------------------------------------------
// The state panel

// The panel's lines as label -> value, e.g. { 'Main Clock': '1200', 'Home Penalty 1': '0 seconds' }.
async function readPanel(page) {
    const text = await page.locator('#gameState').innerText();
    const values = {};
    for (const line of text.split('\n')) {
        const colon = line.indexOf(': ');
        if (colon > 0) values[line.slice(0, colon).trim()] = line.slice(colon + 2).trim();
    }
    return values;
}

// Waits until the panel shows what `expected` asks: label -> value pairs, or a check of the
// whole panel.
async function panelShows(page, expected, timeoutMs = 2000) {
    const holds =
        typeof expected === 'function'
            ? expected
            : (panel) => Object.entries(expected).every(([label, value]) => panel[label] === value);
    let panel;
    try {
        return await waitUntil(
            async () => {
                panel = await readPanel(page);
                return holds(panel) && panel;
            },
            timeoutMs,
            `the panel to show ${typeof expected === 'function' ? expected.toString() : JSON.stringify(expected)}`,
        );
    } catch (error) {
        error.message += `; panel: ${JSON.stringify(panel)}`;
        throw error;
    }
}

// The panel's content, less the classes htmx puts on new content for a moment.
function panelView(page) {
    return page.locator('#gameState').evaluate((panel) => {
        const copy = panel.cloneNode(true);
        for (const element of copy.querySelectorAll('[class]')) element.removeAttribute('class');
        return copy.innerHTML;
    });
}

const seconds = (text) => Number(/^(-?\d+) seconds$/.exec(text ?? '')?.[1] ?? NaN);

const initialPanel = {
    'Main Clock': '1200',
    'Score Home': '2',
    'Score Away': '0',
    Period: '1',
    'Is Running': 'false',
    'Home Penalty 1': '0 seconds',
    'Home Penalty 2': '0 seconds',
    'Away Penalty 1': '0 seconds',
    'Away Penalty 2': '0 seconds',
};

// The page outside the state panel, for "a click leaves the page as it was". htmx's transient
// classes on the clicked button are left out.
function pageOutsidePanel(page) {
    return page.evaluate(() => {
        const body = document.body.cloneNode(true);
        body.querySelector('#gameState')?.replaceChildren();
        for (const element of body.querySelectorAll('[class]')) element.removeAttribute('class');
        return `${location.href}\n${document.title}\n${body.outerHTML}`;
    });
}

const button = (page, name) => page.getByRole('button', { name, exact: true });

// ---------------------------------------------------------------------------------------------
// Tests

groupTest('controls', 'the page carries the sha384 integrity hash of htmx 1.9.10 as published on npm; the tool serves that file', { timeout: testTimeout }, async (t) => {
    const display = await openDisplay(t);
    const running = await startTool(t, display);
    const { src, integrity, crossorigin } = running.script;

    assert.match(src, /^https:\/\//, 'htmx comes from a CDN over https');
    assert.equal(crossorigin, 'anonymous');
    assert.equal(integrity, `sha384-${createHash('sha384').update(htmx).digest('base64')}`);

    // The fallback asks the tool for the same file under the same hash.
    const { text: pageText } = await fetchText('/');
    assert.ok(pageText.includes(`<script src="/htmx.min.js" integrity="${integrity}" crossorigin="anonymous">`), 'the fallback');
    const response = await fetch(`${tool}/htmx.min.js`, { signal: AbortSignal.timeout(2000) });
    assert.equal(response.status, 200);
    assert.equal(response.headers.get('content-type'), 'text/javascript; charset=utf-8');
    assert.equal(response.headers.get('cache-control'), 'public, max-age=31536000, immutable');
    assert.ok(Buffer.from(await response.arrayBuffer()).equals(htmx), 'the tool serves the npm file unchanged');
    await running.stop();
});

groupTest('panel', 'the panel fills within a second of loading and refreshes once a second', { timeout: testTimeout }, async (t) => {
    const display = await openDisplay(t);
    const running = await startTool(t, display);
    const { blocked, htmxServed, context } = await openContext(t, running.script);

    const { page, log } = await openPage(context, 'http://localhost:8080/');
    await panelShows(page, initialPanel, 1000);
    assert.deepEqual(htmxServed, [running.script.src], 'htmx was fetched once, from its address in the page');
    assert.deepEqual(log.of('GET', '/htmx.min.js'), [], 'the tool\'s copy is left alone');

    // The panel holds the state view as the server sent it (htmx drops the leading white space).
    assert.equal((await panelView(page)).trim(), (await fetchText('/state')).text.trim());

    // Each poll replaces the panel's content, not just asks for it.
    await page.locator('#gameState').evaluate((panel) => (panel.innerHTML = '<p>stale</p>'));
    await panelShows(page, initialPanel, 1500);

    // Polling: one GET /state on load, then one a second. On a busy machine the request on load
    // was once seen 700 ms late, the first poll on time (both start when htmx takes up the panel),
    // so the first gap is only bounded above.
    await waitUntil(() => log.of('GET', '/state').length >= 5, 7000, 'five GET /state requests');
    const polls = log.of('GET', '/state').slice(0, 5);
    const gaps = polls.slice(1).map((poll, i) => poll.at - polls[i].at);
    assert.ok(gaps[0] < 1700, `the first poll comes within a second of the request on load: ${gaps}`);
    for (const gap of gaps.slice(1)) assert.ok(gap > 500 && gap < 1700, `GET /state gaps near one second: ${gaps}`);
    const span = polls[4].at - polls[0].at;
    assert.ok(span > 3200 && span < 4800, `four polling gaps take about four seconds: ${gaps}`);
    for (const poll of polls) {
        assert.equal((await poll.request.response())?.status(), 200);
    }
    assert.deepEqual(log.of('POST'), [], 'loading and polling post nothing');
    assert.deepEqual(blocked, [], 'the page asks nothing else of the outside world');
    await running.stop();
});

// Driven in order on one match: each step's button, its POST, the panel it leads to and the
// datagrams it leads to (one datagram, or a pair in a row).
const buttonSteps = [
    { name: 'Increment Home Score', path: '/increment_home', panel: { 'Score Home': '3' }, datagram: (s) => s.scoreHome === 3 },
    { name: 'Increment Away Score', path: '/increment_away', panel: { 'Score Away': '1' }, datagram: (s) => s.scoreAway === 1 },
    // No lower stop for the period.
    { name: 'Decrement Period', path: '/decrement_period', panel: { Period: '0' }, datagram: (s) => s.period === 0 },
    { name: 'Decrement Period', path: '/decrement_period', panel: { Period: '-1' }, datagram: (s) => s.period === -1 },
    { name: 'Increment Period', path: '/increment_period', panel: { Period: '0' }, datagram: (s) => s.period === 0 },
    // Penalties started on a stopped clock hold at 120.
    {
        name: 'Start Home Penalty 1',
        path: '/penalty_home/1',
        panel: { 'Home Penalty 1': '120 seconds', 'Is Running': 'false' },
        pair: (a, b) => a.penHome1 === 120 && b.penHome1 === 120,
    },
    { name: 'Start Home Penalty 2', path: '/penalty_home/2', panel: { 'Home Penalty 2': '120 seconds' }, datagram: (s) => s.penHome2 === 120 },
    { name: 'Start Away Penalty 1', path: '/penalty_away/1', panel: { 'Away Penalty 1': '120 seconds' }, datagram: (s) => s.penAway1 === 120 },
    // The clock and the penalties count down together, second by second.
    {
        name: 'Start Counter',
        path: '/start',
        panel: { 'Is Running': 'true' },
        pair: (a, b) =>
            a.mainClockIsRunning &&
            b.mainClockIsRunning &&
            b.mainClock === a.mainClock - 1 &&
            b.penHome1 === a.penHome1 - 1 &&
            b.penAway1 === a.penAway1 - 1,
        thenPanel: (p) =>
            Number(p['Main Clock']) < 1200 && seconds(p['Home Penalty 1']) < 120 && seconds(p['Away Penalty 1']) < 120,
    },
    // On a running clock a penalty is sent as 120 once, then counts down.
    {
        name: 'Start Away Penalty 2',
        path: '/penalty_away/2',
        panel: (p) => seconds(p['Away Penalty 2']) > 110 && seconds(p['Away Penalty 2']) <= 120,
        pair: (a, b) => a.penAway2 === 120 && a.mainClockIsRunning && b.penAway2 === 119,
        thenPanel: (p) => seconds(p['Away Penalty 2']) < 119,
    },
    {
        name: 'Stop Counter',
        path: '/stop',
        panel: { 'Is Running': 'false' },
        pair: (a, b) => !a.mainClockIsRunning && !b.mainClockIsRunning && b.mainClock === a.mainClock && b.penAway2 === a.penAway2,
    },
];

groupTest('controls', 'each button posts its route, leaves the page as it was, and its effect reaches panel and display', { timeout: 60_000 }, async (t) => {
    const display = await openDisplay(t);
    const running = await startTool(t, display);
    const { context } = await openContext(t, running.script);
    const { page, log } = await openPage(context, 'http://localhost:8080/');
    await panelShows(page, initialPanel, 2000);

    const names = await page.getByRole('button').allInnerTexts();
    assert.deepEqual(new Set(names), new Set(buttonSteps.map((s) => s.name)), 'the steps press every button of the page');
    assert.equal(names.length, 10);

    const pageBefore = await pageOutsidePanel(page);
    for (const step of buttonSteps) {
        await t.test(`${step.name} -> POST ${step.path}`, async () => {
            const postsBefore = log.of('POST').length;
            const datagramsBefore = display.received.length;
            const answered = page.waitForResponse((r) => r.request().method() === 'POST', { timeout: 5000 });
            await button(page, step.name).click();
            const response = await answered;
            assert.equal(pathOf(response.url()), step.path);
            assert.equal(response.status(), 200);
            assert.ok(!response.request().postData(), 'a button posts no form values');

            await Promise.all([
                panelShows(page, step.panel),
                step.pair
                    ? display.nextPair(step.pair, step.name, datagramsBefore)
                    : display.next(step.datagram, step.name, datagramsBefore),
            ]);
            if (step.thenPanel) await panelShows(page, step.thenPanel, 3000);

            assert.deepEqual(log.of('POST').slice(postsBefore).map((r) => r.path), [step.path], 'one click, one POST');
            assert.equal(await pageOutsidePanel(page), pageBefore, 'the answer is not put into the page');
        });
    }

    mkdirSync(dirname(screenshotPath), { recursive: true });
    await page.screenshot({ path: screenshotPath, fullPage: true });
    await running.stop();
});

// Without internet, or with a CDN copy that fails its integrity check, the page runs the tool's copy.
for (const [how, cdn] of [
    ['every outside request refused', null],
    ['a tampered CDN copy', tampered],
]) {
    groupTest('panel', `with ${how} the page works fully from the tool's own htmx`, { timeout: testTimeout }, async (t) => {
        const display = await openDisplay(t);
        const running = await startTool(t, display);
        const { context, blocked } = await openContext(t, running.script, { cdn });
        const { page, log } = await openPage(context, 'http://localhost:8080/');
        await panelShows(page, initialPanel, 1000);
        assert.equal(await page.evaluate(() => window.htmx?.version), '1.9.10');
        assert.deepEqual(blocked, cdn ? [] : [running.script.src], 'only the CDN was asked outside');
        const fetched = log.of('GET', '/htmx.min.js');
        assert.equal(fetched.length, 1, 'the tool\'s copy was fetched once');
        assert.equal((await fetched[0].request.response())?.status(), 200);

        await waitUntil(() => log.of('GET', '/state').length >= 3, 4000, 'three GET /state requests');
        const polls = log.of('GET', '/state');
        for (let i = 1; i < 3; ++i) {
            const gap = polls[i].at - polls[i - 1].at;
            assert.ok(gap > 500 && gap < 1700, `GET /state gap near one second: ${gap}`);
        }

        const names = await page.getByRole('button').allInnerTexts();
        assert.equal(names.length, 10);
        for (const name of names) {
            const answered = page.waitForResponse((r) => r.request().method() === 'POST', { timeout: 5000 });
            await button(page, name).click();
            const response = await answered;
            assert.equal(pathOf(response.url()), buttonSteps.find((s) => s.name === name).path, name);
            assert.equal(response.status(), 200, name);
        }
        assert.equal(log.of('POST').length, 10, 'one click, one POST');
        await panelShows(page, { 'Score Home': '3', 'Score Away': '1', 'Home Penalty 2': '120 seconds' });
        await running.stop();
    });
}

groupTest('panel', 'a tampered copy of htmx from the tool fails the integrity check: the panel stays empty and buttons send nothing', { timeout: testTimeout }, async (t) => {
    const display = await openDisplay(t);
    const running = await startTool(t, display);
    assert.equal(tampered.length, htmx.length);
    assert.equal(tampered.reduce((n, byte, i) => n + (byte !== htmx[i]), 0), 1);

    // No internet, so the page turns to the tool's copy, tampered with on the way.
    const { context } = await openContext(t, running.script, { cdn: null, local: tampered });
    const { page, log } = await openPage(context, 'http://localhost:8080/');
    assert.equal(log.of('GET', '/htmx.min.js').length, 1);
    await waitUntil(
        () => log.console.some((text) => /integrity/i.test(text) && text.includes('/htmx.min.js')),
        2000,
        'the console to report the integrity failure',
    );
    assert.equal(await page.evaluate(() => typeof window.htmx), 'undefined', 'the tampered library did not run');

    for (const name of await page.getByRole('button').allInnerTexts()) await button(page, name).click();
    // Watch past one polling period and one feed cycle.
    const watchFrom = display.received.length;
    await display.next(() => true, 'any content', watchFrom);
    await display.next(() => true, 'any content', watchFrom + 1);

    assert.equal(await page.locator('#gameState').innerHTML(), '', 'the panel stays empty');
    assert.deepEqual(
        log.requests.filter((r) => r.method === 'POST' || r.path === '/state').map((r) => `${r.method} ${r.path}`),
        [],
        'no poll and no button request',
    );
    assert.ok(await page.locator('#gameState').isVisible(), 'the empty panel still shows its frame');
    assert.deepEqual(display.received.at(-1), {
        mainClock: 1200,
        mainClockIsRunning: false,
        penAway1: 0,
        penAway2: 0,
        penHome1: 0,
        penHome2: 0,
        period: 1,
        scoreAway: 0,
        scoreHome: 2,
    });
    await running.stop();
});

groupTest('panel', 'while the tool is stopped the panel keeps its last content, and it resumes when the tool is back', { timeout: testTimeout }, async (t) => {
    const display = await openDisplay(t);
    let running = await startTool(t, display);
    const { context } = await openContext(t, running.script);
    const { page, log } = await openPage(context, 'http://localhost:8080/');
    await panelShows(page, initialPanel, 2000);
    await button(page, 'Increment Home Score').click();
    await panelShows(page, { 'Score Home': '3' });
    const lastView = await panelView(page);

    await running.stop();
    const failedBefore = log.failed.length;
    await waitUntil(() => log.failed.slice(failedBefore).filter((r) => r.path === '/state').length >= 2, 4000, 'two failed polls');
    assert.equal(await panelView(page), lastView);

    // A new run starts from the initial match.
    running = await startTool(t, display);
    await panelShows(page, initialPanel, 2000);
    await running.stop();
});

// Pages on another loopback origin, each sending POST /start to the tool as soon as it loads.
const crossSitePages = {
    '/form': `<!DOCTYPE html><form method="post" action="${tool}/start"><input type="hidden" name="go" value="1"></form>
<script>document.forms[0].submit();</script>`,
    '/fetch': `<!DOCTYPE html><script>fetch('${tool}/start', { method: 'POST', mode: 'no-cors', body: 'go' });</script>`,
};

async function startCrossSiteServer(t) {
    const server = http.createServer((request, response) => {
        const page = crossSitePages[request.url];
        response.writeHead(page ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
        response.end(page ?? '');
    });
    await new Promise((resolveListen) => server.listen(0, '127.0.0.1', resolveListen));
    t.after(() => {
        server.closeAllConnections();
        server.close();
    });
    return `http://127.0.0.1:${server.address().port}`;
}

groupTest('controls', 'POSTs from a page of another origin are refused, the page\'s own are taken', { timeout: testTimeout }, async (t) => {
    const display = await openDisplay(t);
    const running = await startTool(t, display);
    const crossSite = await startCrossSiteServer(t);
    const { context } = await openContext(t, running.script);
    const page = await context.newPage();

    for (const path of Object.keys(crossSitePages)) {
        await t.test(`${path} page`, async () => {
            const refused = page.waitForResponse((r) => r.url() === `${tool}/start`, { timeout: 3000 });
            await page.goto(crossSite + path);
            const response = await refused;
            assert.equal(response.request().method(), 'POST');
            assert.equal(response.status(), 403, `POST /start from ${crossSite}`);
        });
    }
    const datagramsAfter = display.received.length;
    await display.next(() => true, 'any content', datagramsAfter);
    assert.match((await fetchText('/state')).text, /<p>Is Running: false<\/p>/);
    assert.ok(display.received.every((s) => !s.mainClockIsRunning && s.mainClock === 1200), 'the clock never ran');

    // The control page on the same loopback address works.
    await page.goto(`${tool}/`);
    await panelShows(page, initialPanel, 2000);
    const answered = page.waitForResponse((r) => r.url() === `${tool}/start`, { timeout: 2000 });
    await button(page, 'Start Counter').click();
    assert.equal((await answered).status(), 200);
    await panelShows(page, { 'Is Running': 'true' });
    await display.next((s) => s.mainClockIsRunning, 'a running clock');
    await running.stop();
});
