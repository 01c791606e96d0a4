// zolmo-compile-tools over raw pipes: every line on its standard output is a JSON-RPC
// message (also while a solve runs its Python child), malformed input is answered with the
// JSON-RPC error codes and serving goes on, tool calls before initialize are refused; the end
// of the input ends the server once what it answered is written.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { endAfterTests, logFor } from './children.mjs';

const SERVER = process.env.ZOLMO_COMPILE_TOOLS;

// The server with `env` added to the test's environment, its standard error to `stderr`.
function startServer({ env = {}, stderr = logFor('zolmo-compile-tools') } = {}) {
  const child = endAfterTests(spawn(SERVER, [], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', stderr] }));
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  return {
    child,
    send: (text) => child.stdin.write(`${text}\n`),
    // The next message; a line that is not JSON fails the test here.
    next: async () => {
      const { value, done } = await lines.next();
      return done ? null : JSON.parse(value);
    },
  };
}

const request = (id, method, params = {}) => JSON.stringify({ jsonrpc: '2.0', id, method, params });

test('malformed and refused messages get JSON-RPC errors and the server goes on serving', async () => {
  const server = startServer();
  const initialize = (id) =>
    request(id, 'initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } });
  const cases = [
    [request(1, 'tools/call', { name: 'solve_strings_tool', arguments: { model_text: 'dvar' } }), 1, -32600],
    [request(2, 'tools/list'), 2, -32600],
    [initialize(3), 3, null],
    ['{"jsonrpc": "2.0", "id": 4, "method": "ping"', null, -32700],
    ['\u00ff\u00fe garbage', null, -32700],
    ['["not", "an", "object"]', null, -32600],
    ['{"jsonrpc": "2.0", "id": 5, "method": "no/such/method"}', 5, -32601],
    [request(6, 'tools/call', { name: 'no_such_tool' }), 6, -32602],
    [request(7, 'tools/call', { name: 'solve_strings_tool', arguments: 'dvar' }), 7, -32602],
  ];
  for (const [line, id, code] of cases) {
    server.send(line);
    const answer = await server.next();
    assert.equal(answer.jsonrpc, '2.0', line);
    assert.equal(answer.id, id, line);
    if (code === null) assert.equal(answer.result.protocolVersion, '2025-06-18');
    else assert.equal(answer.error.code, code, line);
  }
  server.send(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }));

  // While a solve runs its Python child, only protocol reaches the output.
  server.send(request(8, 'tools/call', { name: 'solve_strings_tool', arguments: { model_text: 'dvar float+ x;\nmaximize x;\nsubject to { x <= 3; }\n' } }));
  const solved = await server.next();
  assert.equal(solved.id, 8);
  assert.equal(solved.result.isError, false);
  assert.equal(solved.result.structuredContent.objective_value, 3);

  // A ping sent just before the input ends is answered, then the server ends.
  server.send(request(9, 'ping'));
  server.child.stdin.end();
  assert.deepEqual(await server.next(), { jsonrpc: '2.0', id: 9, result: {} });
  assert.equal(await server.next(), null);
  const status = server.child.exitCode ?? (await once(server.child, 'exit'))[0];
  assert.equal(status, 0);
});

// A line of 20 MB that is not JSON, and one of 40 MB, beyond the 32 MiB the server takes:
// each is answered in a line of its own that quotes at most a short start of it.
test('a malformed or oversized line is answered with a short error and serving goes on', async () => {
  const server = startServer();
  const cases = [
    [`{"jsonrpc": "2.0", "id": 1, "method": "ping", "params": {"x": "${'a'.repeat(20 << 20)}`, null, -32700, /^Parse error: parse error at line 1/],
    [request(2, 'ping', { x: 'b'.repeat(40 << 20) }), 2, -32600, /^Invalid Request: the message is \d+ bytes long, more than the 32 MiB/],
  ];
  for (const [line, id, code, message] of cases) {
    server.send(line);
    const answer = await server.next();
    assert.equal(answer.id, id);
    assert.equal(answer.error.code, code);
    assert.match(answer.error.message, message);
    assert.ok(JSON.stringify(answer).length < 400, answer.error.message);
  }
  server.send(request(3, 'ping'));
  assert.deepEqual(await server.next(), { jsonrpc: '2.0', id: 3, result: {} });
  server.child.stdin.end();
  assert.equal(await server.next(), null);
});

// Settings that are no number of seconds the server takes are named on standard error, where
// a client shows the server's log, and serving goes on with the defaults; a progress token of
// any number the protocol allows (1.5 as 1) hears of its call.
test('bad interval settings are named and left, and a progress token of 1.5 hears of its call', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'zolmo-raw-pipe-'));
  try {
    const logPath = join(folder, 'server.log');
    const logFd = openSync(logPath, 'w');
    const server = startServer({ env: { ZOLMO_MCP_PROGRESS_INTERVAL: 'soon', ZOLMO_MCP_ROOTS_WAIT: '0' }, stderr: logFd });
    closeSync(logFd);
    server.send(request(1, 'initialize', { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'raw', version: '1' } }));
    assert.equal((await server.next()).id, 1);
    const model = 'dvar float+ x;\nmaximize x;\nsubject to { x <= 3; }\n';
    server.send(request(2, 'tools/call', { name: 'solve_strings_tool', arguments: { model_text: model }, _meta: { progressToken: 1.5 } }));
    const progress = [];
    let answer;
    while (!(answer = await server.next()).id) progress.push(answer);
    assert.equal(answer.id, 2);
    assert.equal(answer.result.structuredContent.objective_value, 3);
    assert.deepEqual(progress[0], {
      jsonrpc: '2.0',
      method: 'notifications/progress',
      params: { progressToken: 1.5, progress: 1, message: 'Solving the model' },
    });
    server.child.stdin.end();
    assert.equal(await server.next(), null);
    assert.equal(server.child.exitCode ?? (await once(server.child, 'exit'))[0], 0);
    const logged = readFileSync(logPath, 'utf8').split('\n');
    for (const line of [
      "ZOLMO_MCP_PROGRESS_INTERVAL must be a number of seconds above 0 and at most 10, not 'soon'; the default of 5 s is taken",
      "ZOLMO_MCP_ROOTS_WAIT must be a number of seconds above 0 and at most 10, not '0'; the default of 10 s is taken",
    ]) {
      assert.ok(logged.includes(line), logged.join('\n'));
    }
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
