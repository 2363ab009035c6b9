// The bridge's reference display in headless Chromium against the real tallyvane-bridge: datagrams
// of our own go in over UDP, and the page must show exactly the expected texts, say when the feed
// is silent or broken, and come back by itself after the bridge restarts. Run in a network
// namespace of its own: the bridge takes its default ports.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import { existsSync, mkdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const binary = process.env.TALLYVANE_BRIDGE || resolve(here, '../../build/src/tallyvane-bridge');
const screenshotPath = process.env.TALLYVANE_BRIDGE_SCREENSHOT || resolve(here, '../../build/reference-display.png');
const page_url = 'http://localhost:8081/';
const feedPort = 25835;

// The start-up state, with the members a test changes.
function datagram(changes = {}) {
    const state = { mainClock: 1200, mainClockIsRunning: false, penAway1: 0, penAway2: 0, penHome1: 0, penHome2: 0,
                    period: 1, scoreAway: 0, scoreHome: 2, ...changes };
    return Buffer.from(JSON.stringify(state));
}

// The bridge, started and stopped as a user does; resolves once its start-up line is out.
async function startBridge(t) {
    assert.ok(existsSync(binary), `no tallyvane-bridge at ${binary}: build it or set TALLYVANE_BRIDGE`);
    const child = spawn(binary, ['--quiet'], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const kill = () => child.exitCode === null && child.signalCode === null && child.kill('SIGKILL');
    process.once('exit', kill);
    t.after(kill);
    const exited = once(child, 'exit');
    const [line] = await Promise.race([
        once(createInterface({ input: child.stdout }), 'line'),
        exited.then(([code]) => { throw new Error(`tallyvane-bridge exited at start-up (${code}): ${stderr}`); }),
    ]);
    assert.match(line, /^Receiving datagrams on 127\.0\.0\.1:25835, serving http:\/\/127\.0\.0\.1:8081\//);
    return {
        async stop() {
            child.kill('SIGTERM');
            const [code, signal] = await exited;
            assert.deepEqual({ code, signal }, { code: 0, signal: null }, `tallyvane-bridge's exit; stderr: ${stderr}`);
        },
    };
}

async function openSender(t) {
    const socket = dgram.createSocket('udp4');
    t.after(() => socket.close());
    return (bytes) => new Promise((done, fail) => socket.send(bytes, feedPort, '127.0.0.1', (e) => (e ? fail(e) : done())));
}

let browser;

before(async () => {
    browser = await chromium.launch({
        executablePath: '/usr/bin/chromium',
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
               '--no-first-run', '--disable-sync', '--disable-quic'],
    });
});

after(async () => {
    await browser?.close();
});

// A 1920x1080 page on the display, with every request it makes outside the bridge refused and
// counted: the page must need nothing from elsewhere.
async function openDisplay(t, query = '') {
    const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
    t.after(() => context.close());
    const elsewhere = [];
    await context.route('**/*', (route) => {
        const url = route.request().url();
        if (url.startsWith('http://localhost:8081/')) return route.continue();
        elsewhere.push(url);
        return route.abort();
    });
    const page = await context.newPage();
    await page.goto(page_url + query);
    return { page, elsewhere };
}

// The texts of the elements named by ids, as the page shows them.
function textsOf(page, ids) {
    return page.evaluate((names) => Object.fromEntries(names.map((id) => [id, document.getElementById(id).textContent])),
                         ids);
}

// Waits until every named element shows exactly its expected text.
async function expectTexts(page, expected, timeout = 5000) {
    try {
        await page.waitForFunction(
            (want) => Object.entries(want).every(([id, text]) => document.getElementById(id).textContent === text),
            expected, { timeout, polling: 'raf' });
    } catch (error) {
        assert.deepEqual(await textsOf(page, Object.keys(expected)), expected, error.message);
    }
}

test('the page shows exactly what each datagram says, a silent feed and a broken datagram', { timeout: 60_000 },
     async (t) => {
    await startBridge(t);
    const send = await openSender(t);
    const { page, elsewhere } = await openDisplay(t);
    await expectTexts(page, { feedStatus: 'waiting for the feed', mainClock: '', connection: 'connected' });

    const cases = [
        [{}, { mainClock: '20:00', mainClockIsRunning: 'stopped', period: '1', scoreHome: '2', scoreAway: '0',
               penHome1: '', penHome2: '', penAway1: '', penAway2: '' }],
        [{ mainClock: 754, mainClockIsRunning: true, penAway2: 65, penHome1: 120, period: 2, scoreAway: 3 },
         { mainClock: '12:34', mainClockIsRunning: 'running', period: '2', scoreAway: '3', penAway2: '1:05',
           penHome1: '2:00', penHome2: '', penAway1: '' }],
        [{ mainClock: 5, penAway2: 1, period: -1 }, { mainClock: '0:05', penAway2: '0:01', period: '-1', penHome1: '' }],
    ];
    for (const [changes, expected] of cases) {
        await send(datagram(changes));
        await expectTexts(page, { ...expected, broken: '', feedStatus: '' });
    }

    // Broken datagrams are shown as such; the last good state stays as it was.
    const broken = [
        [Buffer.from('{"mainClock":"5:00"}'), 'broken datagram: "{\\"mainClock\\":\\"5:00\\"}"'],
        [Buffer.from('not json\n'), 'broken datagram: "not json\\n"'],
        [Buffer.from([0xff, 0x41, 0x22]), 'broken datagram: "\\xffA\\""'],
        [Buffer.alloc(0), 'broken datagram: ""'],
    ];
    for (const [bytes, shown] of broken) {
        await send(bytes);
        await expectTexts(page, { broken: shown, mainClock: '0:05' });
    }
    await send(datagram({ mainClock: 61 }));
    await expectTexts(page, { broken: '', mainClock: '1:01' });

    // Two seconds without a datagram: the page says for how long the feed has been silent.
    await page.waitForFunction(() => /^feed silent for [2-9] s$/.test(document.getElementById('feedStatus').textContent),
                               null, { timeout: 5000 });
    assert.deepEqual(elsewhere, [], 'the page asked for nothing outside the bridge');
});

test('the page comes back by itself after the bridge restarts; the overlay is transparent', { timeout: 60_000 },
     async (t) => {
    const first = await startBridge(t);
    const send = await openSender(t);
    const { page } = await openDisplay(t, '?overlay');
    await expectTexts(page, { connection: 'connected' });
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
    await send(datagram({ mainClock: 900 }));
    await expectTexts(page, { mainClock: '15:00' });

    await first.stop();
    await expectTexts(page, { connection: 'reconnecting' });
    await startBridge(t);
    await expectTexts(page, { connection: 'connected' }, 10_000);
    await send(datagram({ mainClock: 754, mainClockIsRunning: true, penHome2: 65, penAway1: 17, scoreHome: 4,
                          scoreAway: 3, period: 2 }));
    await expectTexts(page, { mainClock: '12:34', penHome2: '1:05', mainClockIsRunning: 'running' });

    // The example for the README: the display as an arena screen shows it, at 1920x1080.
    const { page: arena } = await openDisplay(t);
    await expectTexts(arena, { mainClock: '12:34', penAway1: '0:17' });
    mkdirSync(dirname(screenshotPath), { recursive: true });
    await arena.screenshot({ path: screenshotPath });
});
