// Node's own HTTP client for the strict-client table: reads the cases as JSON on standard
// input, sends each on a connection of its own and prints what the client made of the answers.
import http from 'node:http';

function exchange(port, c) {
  return new Promise((resolve) => {
    const body = c.body_size ? Buffer.alloc(c.body_size, 'b') : null;
    const headers = Object.fromEntries(c.headers);
    if (body) headers['Content-Length'] = String(body.length);
    const request = http.request({
      host: '127.0.0.1', port, method: c.method, path: c.target, headers, agent: false, setHost: !c.no_host,
    });
    let ended = false;
    const end = () => { if (!ended) { ended = true; request.end(body ?? undefined); } };
    request.on('continue', end);
    request.on('response', (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => {
        resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks).toString('latin1') });
        request.destroy();
      });
      response.on('error', (error) => resolve({ error: String(error) }));
    });
    request.on('error', (error) => resolve({ error: `${error.code}: ${error.message}` }));
    // A client that asks for 100 Continue sends its body only when told to.
    if (!c.headers.some(([name]) => name.toLowerCase() === 'expect')) end();
  });
}

const port = Number(process.argv[2]);
const cases = JSON.parse(await new Promise((resolve) => {
  let text = '';
  process.stdin.on('data', (chunk) => { text += chunk; }).on('end', () => resolve(text));
}));
const results = [];
for (const c of cases) results.push(await exchange(port, c));
process.stdout.write(JSON.stringify(results));
