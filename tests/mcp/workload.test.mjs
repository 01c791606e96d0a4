// zolmo-compile-tools under the load agents put on it, through the official SDK client:
// calls pile up behind calls that cannot go on, and a client stops reading. The server's
// threads stay at its pool of workers, its reader keeps answering, and what it cannot take
// on is refused as busy at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ErrorCode, McpError } from '@modelcontextprotocol/sdk/types.js';
import { heldSolve, textOf, until, withFolder, withServer } from './harness.mjs';

const SERVER = process.env.ZOLMO_COMPILE_TOOLS;
// The server's pool (README, "Tool servers for AI agents"): four calls run, sixteen wait.
const WORKERS = 4;
const QUEUED = 16;
// The reading thread, the writing thread and the thread that keeps a Python interpreter
// started ahead for the next solve, beside the workers.
const MOST_THREADS = WORKERS + 3;
const BUSY = -32005;
const FLOOD = 2000;

// Each call's outcome: its result, or the JSON-RPC error it was refused with.
const settle = (promise) =>
  promise.then(
    (result) => ({ result }),
    (error) => {
      if (!(error instanceof McpError)) throw error;
      return { error };
    },
  );

// Only stops a real hang, well inside ctest's limit for this file, so that a hang is
// reported with its test and the server's log.
const LIMIT = { timeout: 240_000 };

test('a flood behind stuck solves: threads stay at the pool, a ping is answered, the rest is answered or refused as busy', LIMIT, async () => {
  await withFolder(async (work) => {
    await withServer(SERVER, { cwd: work }, async (server) => {
      let mostThreads = 0;
      let refused = 0;
      const look = () => {
        mostThreads = Math.max(mostThreads, server.threads());
      };
      // Solves whose Python processes are held stopped hold every worker.
      const stuck = [];
      for (let i = 0; i < WORKERS; ++i) stuck.push(await heldSolve(server, stuck.map((s) => s.child)));
      look();
      const flood = Array.from({ length: FLOOD }, () =>
        settle(server.call('read_zolmo_grammar_tool')).then((outcome) => {
          if (outcome.error) refused += 1;
          look();
          return outcome;
        }),
      );
      // All but the queue's worth are refused while every worker is still held.
      await until(() => refused >= FLOOD - QUEUED);
      assert.deepEqual(await server.client.ping(), {});

      for (const { child } of stuck) process.kill(child, 'SIGCONT');
      for (const result of await Promise.all(stuck.map((s) => s.call))) {
        assert.equal(result.isError, false, textOf(result));
        assert.equal(result.structuredContent.objective_value, 3);
      }
      const outcomes = await Promise.all(flood);
      for (const { error } of outcomes.filter((o) => o.error)) {
        assert.equal(error.code, BUSY, error.message);
        assert.match(error.message, /Server busy: /);
      }
      const answered = outcomes.filter((o) => o.result);
      for (const { result } of answered) assert.equal(result.isError, false, textOf(result));
      assert.equal(answered.length, QUEUED);
      look();
      assert.ok(mostThreads <= MOST_THREADS, `${mostThreads} threads`);
    });
  });
});

test('a client that stops reading holds up neither the reader nor more threads than the pool', LIMIT, async () => {
  await withFolder(async (work) => {
    let calls;
    await withServer(SERVER, { cwd: work }, async (server) => {
      server.stopReading();
      // Far more answers than a pipe and the bound on unwritten output hold (the grammar is
      // about 24 kB each), and pings, sent while nothing is read.
      calls = Array.from({ length: FLOOD }, () => settle(server.call('read_zolmo_grammar_tool')));
      calls.push(...Array.from({ length: 100 }, () => settle(server.client.ping())));
      // The reader has taken every message off its pipe: it does not wait for the writer.
      await server.inputSent();
      assert.ok(server.threads() <= MOST_THREADS, `${server.threads()} threads`);

      server.resumeReading();
      assert.deepEqual(await server.client.ping(), {});
      assert.ok(server.threads() <= MOST_THREADS, `${server.threads()} threads`);
    });
    // Answers dropped while the client was not reading never came; those calls ended with
    // the connection.
    const outcomes = await Promise.all(calls);
    const codes = new Set(outcomes.filter((o) => o.error).map((o) => o.error.code));
    assert.ok([...codes].every((code) => code === BUSY || code === ErrorCode.ConnectionClosed), [...codes].join(', '));
    assert.ok(outcomes.some((o) => o.result), 'nothing was answered');
  });
});
