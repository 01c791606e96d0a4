// Long calls as an agent's client meets them, through the official SDK client: progress
// while they run, which keeps a client whose time limit restarts on progress waiting,
// cancellation (no provider request after it, no solve child left, no insight folder), and
// the end of the server's input or a termination request while calls run (they are
// cancelled, their files go, and the server exits).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  GOOD_DATA,
  GOOD_MODEL,
  PLAN,
  SMALL_MODEL,
  heldSolve,
  modelReply,
  startFake,
  textOf,
  startServer,
  until,
  withFolder,
  withServer,
  withServerLog,
} from './harness.mjs';

const COMPILE_SERVER = process.env.ZOLMO_COMPILE_TOOLS;
const ASSIST_SERVER = process.env.ZOLMO_ASSIST_TOOLS;
// Only stops a real hang, well inside ctest's limit for this file, so that a hang is
// reported with its test and the server's log.
const LIMIT = { timeout: 240_000 };

// A provider that takes an hour: the request is under way until something ends it.
const HANGING = { ...modelReply(GOOD_MODEL, GOOD_DATA), delay: 3600 };

// What the client was told about requests it no longer waits for: an answer or progress
// after a cancellation shows here.
const lateMessages = (server) => server.errors.filter((e) => /unknown (message ID|token)/.test(e));

const gone = (pid) => !existsSync(`/proc/${pid}`);

// Runs `body` with the assistant server, its providers the fake with `script` and its
// temporary area `tmp`, a folder of the test.
async function withAssistServer(script, body) {
  const fake = await startFake(script);
  try {
    await withFolder(async (work) => {
      const tmp = join(work, 'tmp');
      mkdirSync(tmp);
      await withServer(ASSIST_SERVER, { cwd: work, env: { ...fake.env, TMPDIR: tmp } }, (server) => body(server, tmp));
    });
  } finally {
    await fake.stop();
  }
}

test('progress tells an insight call\'s rounds, compiles, solve and explanation, numbered in order', LIMIT, async () => {
  const script = { openai: { chat: [PLAN, modelReply(GOOD_MODEL, GOOD_DATA), { text: 'Buy two units.' }] } };
  await withAssistServer(script, async (server) => {
    const progress = [];
    const result = await server.call('insight_tool', { prompt: 'Buy two units at 3 each.' }, { onprogress: (p) => progress.push(p) });
    assert.equal(result.isError, false);
    assert.equal(result.structuredContent.results.objective_value, 6);
    assert.deepEqual(
      progress.map((p) => p.message),
      [
        'Round 1 of 5 begins.',
        'Planning the formulation (OpenAI gpt-5)',
        'Writing the model from the plan (OpenAI gpt-5)',
        'Round 1 of 5: the model compiles.',
        'Solving the generated model',
        'Explaining the solution',
        'Asking for feedback (OpenAI gpt-5)',
      ],
    );
    assert.deepEqual(progress.map((p) => p.progress), progress.map((_, i) => i + 1));
  });
});

test('a cancelled or abandoned generation makes no provider request after it and writes nothing', LIMIT, async () => {
  for (const ending of ['cancelled', 'input ended']) {
    const fake = await startFake({ openai: { chat: [PLAN, HANGING] } });
    try {
      await withFolder(async (work) => {
        const server = await startServer(ASSIST_SERVER, { cwd: work, env: fake.env });
        try {
          // The pool's first worker exists from here on. Until it waits for the next call, a
          // call would start a second worker, which stays for the session.
          await server.call('list_methods_tool');
          await until(() => server.waiting());
          const idle = server.threads();
          const controller = new AbortController();
          const progress = [];
          const files = { model_file: join(work, 'm.mod'), data_file: join(work, 'm.dat') };
          const call = server.call('generate_tool', { prompt: 'Buy two units at 3 each.', ...files }, {
            signal: controller.signal,
            onprogress: (p) => progress.push(p.message),
          });
          call.catch(() => {});
          const chats = () => fake.requests().filter((r) => r.endpoint === 'chat').length;
          // The second request (the model after the plan) is under way, and the client has
          // heard of it: whatever comes for the call after the cancellation is late.
          await until(() => chats() === 2 && progress.includes('Writing the model from the plan (OpenAI gpt-5)'));
          if (ending === 'cancelled') {
            controller.abort('the agent gave up');
            await assert.rejects(call);
            // The generation's threads have ended: nothing of it runs any more.
            await until(() => server.threads() <= idle);
            assert.deepEqual(await server.client.ping(), {});
          }
          const { code } = await server.endInput();
          assert.equal(code, 0, ending);
          assert.equal(chats(), 2, ending);
          assert.ok(!existsSync(files.model_file) && !existsSync(files.data_file), ending);
          assert.deepEqual(lateMessages(server), [], ending);
          assert.doesNotMatch(server.log(), /did not stop/);
        } catch (error) {
          error.message += `\n--- server log (${ending}) ---\n${server.log()}`;
          throw error;
        } finally {
          await server.dispose();
        }
      });
    } finally {
      await fake.stop();
    }
  }
});

// A solve held far beyond the client's time limit is answered: the server's reminders of its
// progress restart the limit. The SDK's default limit of 60 s and the server's interval of
// 5 s stand scaled down to 2 s and 0.1 s, so that the test takes seconds, not minutes.
test('a solve longer than the client\'s time limit is kept alive by progress and answered', LIMIT, async () => {
  const clientLimitMs = 2000;
  await withFolder(async (work) => {
    await withServer(COMPILE_SERVER, { cwd: work, env: { ZOLMO_MCP_PROGRESS_INTERVAL: '0.1' } }, async (server) => {
      const heard = [];
      const started = Date.now();
      const held = await heldSolve(server, [], {
        timeout: clientLimitMs,
        resetTimeoutOnProgress: true,
        onprogress: (p) => heard.push(p.message),
      });
      // Held for three of the client's time limits.
      await until(() => Date.now() - started > 3 * clientLimitMs);
      process.kill(held.child, 'SIGCONT');
      const result = await held.call;
      assert.equal(result.isError, false);
      assert.equal(result.structuredContent.objective_value, 3);
      // Before the solve says so, the call may have heard of its start.
      for (const message of heard) {
        assert.match(message, /^(Solving the model|(Running solve_strings_tool|Solving the model) \(\d+ s elapsed\))$/);
      }
      assert.ok(heard.filter((m) => m.startsWith('Solving the model (')).length > 10, heard.join('\n'));
      assert.deepEqual(lateMessages(server), []);
    });
  });
});

test('a cancelled insight leaves no work folder behind', LIMIT, async () => {
  const script = { openai: { chat: [PLAN, modelReply(GOOD_MODEL, GOOD_DATA), HANGING] } };
  await withAssistServer(script, async (server, tmp) => {
    const controller = new AbortController();
    const progress = [];
    const call = server.call('insight_tool', { prompt: 'Buy two units at 3 each.' }, {
      signal: controller.signal,
      onprogress: (p) => progress.push(p.message),
    });
    call.catch(() => {});
    // The model is written and solved; the explanation is under way.
    await until(() => progress.includes('Asking for feedback (OpenAI gpt-5)'));
    const [folder] = readdirSync(tmp);
    assert.equal(readdirSync(join(tmp, folder)).length, 2);
    controller.abort('the agent gave up');
    await assert.rejects(call);
    await until(() => readdirSync(tmp).length === 0);
  });
});

test('a cancelled solve ends its child and the server goes on solving', LIMIT, async () => {
  await withFolder(async (work) => {
    const server = await withServer(COMPILE_SERVER, { cwd: work }, async (server) => {
      const held = await heldSolve(server);
      held.controller.abort('the agent gave up');
      await assert.rejects(held.call);
      await until(() => gone(held.child));
      assert.deepEqual(server.scriptChildren(), []);
      const progress = [];
      const after = await server.call('solve_strings_tool', { model_text: SMALL_MODEL }, { onprogress: (p) => progress.push(p.message) });
      assert.equal(after.structuredContent.objective_value, 3);
      assert.deepEqual(progress, ['Solving the model']);
    });
    assert.deepEqual(lateMessages(server), []);
  });
});

// A compile of half a minute within the size limit: a dexpr over each value of its own
// iterator, doubled fourteen times, expanded to ten million nodes in all.
const LONG_COMPILE = (() => {
  const lines = ['dvar float+ x;', 'dexpr float e0[i in 1..76] = i * x + x;'];
  for (let k = 1; k <= 14; k += 1) lines.push(`dexpr float e${k}[i in 1..76] = e${k - 1}[i] + e${k - 1}[i];`);
  return [...lines, 'minimize x;', 'subject to {', '  forall(i in 1..76) e14[i] >= i;', '}', ''].join('\n');
})();

test('cancelled compiles end at once: their workers take the next call, and nothing of them runs on', LIMIT, async () => {
  await withFolder(async (work) => {
    const server = await withServerLog(COMPILE_SERVER, { cwd: work }, async (server) => {
      const calls = [1, 2, 3, 4].map(() => {
        const controller = new AbortController();
        const call = server.call('export_py_strings_tool', { model_text: LONG_COMPILE }, { signal: controller.signal });
        call.catch(() => {});
        return { controller, call };
      });
      // The four compiles hold every worker.
      await until(() => server.computing() >= 4);
      for (const { controller } of calls) controller.abort('the agent gave up');
      for (const { call } of calls) await assert.rejects(call);
      // Their workers go idle once the compiles have stopped and let go of their ten million
      // nodes, which under a sanitizer on two cores takes longer than the server's grace at
      // the end of the input: the end of the input is to find nothing left running.
      await until(() => server.computing() === 0);
      const after = await server.call('export_py_strings_tool', { model_text: SMALL_MODEL });
      assert.equal(after.isError, false);
      assert.match(textOf(after), /linprog\(/);
      // The end of the input finds no call that does not stop.
      const { code } = await server.endInput();
      assert.equal(code, 0);
      assert.doesNotMatch(server.log(), /did not stop/);
    });
    assert.deepEqual(lateMessages(server), []);
  });
});

test('the end of the input cancels running calls, ends their children and the server', LIMIT, async () => {
  await withFolder(async (work) => {
    await withServerLog(COMPILE_SERVER, { cwd: work }, async (server) => {
      const held = await heldSolve(server);
      const { code, signal } = await server.endInput();
      assert.deepEqual({ code, signal }, { code: 0, signal: null });
      await until(() => gone(held.child));
      assert.doesNotMatch(server.log(), /did not stop/);
      assert.deepEqual(lateMessages(server), []);
    });
  });
});

test('a termination request ends the server as the end of its input does, leaving no temporary files', LIMIT, async () => {
  await withFolder(async (work) => {
    const tmp = join(work, 'tmp');
    mkdirSync(tmp);
    await withServerLog(COMPILE_SERVER, { cwd: work, env: { TMPDIR: tmp } }, async (server) => {
      const held = await heldSolve(server);
      assert.notDeepEqual(readdirSync(tmp), [], 'the call keeps the model text it was given in a file');
      process.kill(server.pid, 'SIGTERM');
      const { signal } = await server.exited;
      assert.equal(signal, 'SIGTERM');
      await until(() => gone(held.child));
      assert.deepEqual(readdirSync(tmp), []);
    });
  });
});

