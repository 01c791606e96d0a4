// What the MCP client tests share: the scripted fake provider, and a server started as a
// child process on pipes and driven by the official SDK client through a transport of our
// own, so that a test can end the server's input, stop reading its output, and look at its
// process (threads, children, exit status). The server's standard error goes to a log file,
// shown when the test fails; the server never outlives its test.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { closeSync, existsSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { ReadBuffer, serializeMessage } from '@modelcontextprotocol/sdk/shared/stdio.js';
import { endAfterTests, logFor } from './children.mjs';

const PYTHON = process.env.ZOLMO_PYTHON;
const FAKE_PROVIDER = process.env.ZOLMO_FAKE_PROVIDER;
const FAKE_START_MS = 30_000;
// Only stops a real hang.
export const CALL = { timeout: 300_000 };

// Models the tests solve: at most 3 units of x (the optimum is 3), and buying at least 2
// units at 3 each (the optimum is 6), as the fake provider's replies hold it.
export const SMALL_MODEL = 'dvar float+ x;\nmaximize x;\nsubject to { x <= 3; }\n';
export const GOOD_MODEL = 'float cost = ...;\ndvar float+ x;\nminimize cost * x;\nsubject to {\n  x >= 2;\n}\n';
export const GOOD_DATA = 'cost = 3;\n';
export const modelReply = (model, data) => ({
  text: `Here is the model.\n\`\`\`zolmo\n${model}\`\`\`\n\`\`\`zolmo-data\n${data}\`\`\`\n`,
});
// The default method asks for a plan before the first model.
export const PLAN = { text: 'Plan: a parameter cost, a variable x of at least 2 units, minimise cost * x.' };

export const textOf = (result) => result.content.map((c) => c.text).join('');

// Runs `body` with a new folder, removed afterwards.
export function withFolder(body) {
  const work = mkdtempSync(join(tmpdir(), 'zolmo-mcp-'));
  return body(work).finally(() => rmSync(work, { recursive: true, force: true }));
}

// The keys the fake expects; no result, log line or error text may hold one.
export const KEYS = { openai: 'sk-test-assist-5e1f0a9b2c7d', gemini: 'gm-test-assist-3a8b7c6d5e4f' };

// The fake provider with its scripted replies (see its header), started for one test.
export async function startFake(script) {
  const folder = mkdtempSync(join(tmpdir(), 'zolmo-assist-fake-'));
  const scriptPath = join(folder, 'script.json');
  const logPath = join(folder, 'requests.jsonl');
  writeFileSync(scriptPath, JSON.stringify({ keys: KEYS, ...script }));
  // It leads a process group of its own, ended when the test stops it, and ends by itself
  // when its standard input closes, which happens when this test program ends however it ends.
  const child = endAfterTests(
    spawn(PYTHON, [FAKE_PROVIDER, scriptPath, '--log', logPath, '--end-with-input'], {
      stdio: ['pipe', 'pipe', logFor('fake_llm_provider.py')],
      detached: true,
    }),
    { leadsGroup: true },
  );
  const port = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the fake provider did not start')), FAKE_START_MS);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = out.match(/^PORT (\d+)\n/);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    });
    child.on('exit', (code) => reject(new Error(`the fake provider ended with ${code}: ${out}`)));
    child.on('error', reject);
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    env: {
      OPENAI_BASE_URL: `${base}/v1`,
      OPENAI_API_KEY: KEYS.openai,
      GEMINI_BASE_URL: `${base}/v1beta`,
      GEMINI_API_KEY: KEYS.gemini,
      OLLAMA_HOST: base,
    },
    // The requests logged so far; a line still being written is left for the next look.
    requests: () =>
      existsSync(logPath)
        ? readFileSync(logPath, 'utf8').split('\n').slice(0, -1).filter(Boolean).map((line) => JSON.parse(line))
        : [],
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        const ended = once(child, 'exit');
        process.kill(-child.pid, 'SIGTERM');
        await ended;
      }
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// What a client application passes on of its own environment (as the SDK's own stdio
// transport does), so that no key of the machine running the tests reaches a server.
function inheritedEnvironment() {
  const names = ['HOME', 'LOGNAME', 'PATH', 'SHELL', 'TERM', 'USER'];
  return Object.fromEntries(names.filter((name) => process.env[name] !== undefined).map((name) => [name, process.env[name]]));
}

// The SDK's transport contract over the pipes of a child we hold ourselves. Messages are
// handed to the client one per turn of the event loop: the client takes a notification in a
// later microtask but an answer at once, so a progress notification that arrived together
// with its call's answer would otherwise reach a call that has already ended.
class PipeTransport {
  constructor(child) {
    this.child = child;
    this.buffer = new ReadBuffer();
    this.pending = [];
    this.delivering = false;
    this.ended = false;
    // Settles once the output has ended and every message in it is delivered.
    this.closed = new Promise((resolve) => {
      this.markClosed = resolve;
    });
  }

  async start() {
    this.child.stdout.on('data', (chunk) => {
      this.buffer.append(chunk);
      for (;;) {
        let message;
        try {
          message = this.buffer.readMessage();
        } catch (error) {
          this.onerror?.(error);
          continue;
        }
        if (message === null) break;
        this.pending.push(message);
      }
      this.deliver();
    });
    this.child.stdout.on('end', () => {
      this.ended = true;
      this.deliver();
    });
    this.child.stdin.on('error', (error) => this.onerror?.(error));
  }

  async deliver() {
    if (this.delivering) return;
    this.delivering = true;
    while (this.pending.length > 0) {
      this.onmessage?.(this.pending.shift());
      await new Promise((resolve) => setImmediate(resolve));
    }
    this.delivering = false;
    if (this.ended && this.markClosed) {
      const markClosed = this.markClosed;
      this.markClosed = undefined;
      this.onclose?.();
      markClosed();
    }
  }

  send(message) {
    return new Promise((resolve, reject) => {
      if (!this.child.stdin.writable) return reject(new Error('the server\'s input is closed'));
      if (this.child.stdin.write(serializeMessage(message))) resolve();
      else this.child.stdin.once('drain', resolve);
    });
  }

  async close() {
    this.child.stdin.end();
  }
}

// Whether `pid` is a Python interpreter of the server that has taken a solve's script. A
// server also keeps a spare interpreter waiting for its next solve: until a solve hands it a
// script, it holds open the socket the script comes through (the descriptor its command line
// names after the program), and it closes that socket once it has read the script. A process
// not yet an interpreter (the spare being started) or already ended is neither.
function runsAScript(pid) {
  try {
    const words = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
    if (words[0] !== PYTHON || !/^\d+$/.test(words[4] ?? '')) return false;
    return !readdirSync(`/proc/${pid}/fd`).includes(words[4]);
  } catch {
    return false;
  }
}

// Looks again and again until `condition()` holds: a wait on a state of the server, not on
// the clock (the test's own time limit is the only net).
export async function until(condition) {
  while (!(await condition())) await sleep(10);
}

// Starts `command` (a server program) in `cwd` with `env` added and connects a client.
export async function startServer(command, { cwd, env = {} } = {}) {
  const logFolder = mkdtempSync(join(tmpdir(), 'zolmo-mcp-log-'));
  const logPath = join(logFolder, 'server.log');
  const logFd = openSync(logPath, 'w');
  const child = endAfterTests(spawn(command, [], { cwd, env: { ...inheritedEnvironment(), ...env }, stdio: ['pipe', 'pipe', logFd] }));
  closeSync(logFd);
  const ended = new Promise((resolve) => child.once('close', (code, signal) => resolve({ code, signal })));
  await once(child, 'spawn');
  const client = new Client({ name: 'zolmo-e2e', version: '1.0.0' });
  const errors = [];
  client.onerror = (error) => errors.push(error.message);
  const transport = new PipeTransport(child);
  await client.connect(transport);
  // Once the process has ended and the client has had every message of its output.
  const exited = Promise.all([ended, transport.closed]).then(([status]) => status);
  const pid = child.pid;
  const tasks = () => readdirSync(`/proc/${pid}/task`);
  const children = () =>
    tasks().flatMap((task) => {
      const path = `/proc/${pid}/task/${task}/children`;
      return existsSync(path) ? readFileSync(path, 'utf8').split(' ').filter(Boolean).map(Number) : [];
    });
  return {
    client,
    pid,
    // What the client noticed that no call returned: answers or progress for requests it
    // no longer waits for, lines that are not messages.
    errors,
    exited,
    call: (name, args = {}, options = {}) => client.callTool({ name, arguments: args }, undefined, { ...CALL, ...options }),
    threads: () => tasks().length,
    // Every thread waits (for input, a call or an answer to write): none is on its way.
    waiting: () => tasks().every((task) => stateOf(`/proc/${pid}/task/${task}/stat`) === 'S'),
    // The threads that compute (running, or ready to run).
    computing: () => tasks().filter((task) => stateOf(`/proc/${pid}/task/${task}/stat`) === 'R').length,
    children,
    // The children running a solve's script (not the spare interpreter).
    scriptChildren: () => children().filter(runsAScript),
    stopReading: () => child.stdout.pause(),
    resumeReading: () => child.stdout.resume(),
    // Every message handed to the server's input has left this process for the pipe.
    inputSent: () => until(() => child.stdin.writableLength === 0),
    endInput: () => {
      child.stdin.end();
      return exited;
    },
    log: () => readFileSync(logPath, 'utf8'),
    // A server still running (after a failure) is killed; its children die with it.
    dispose: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
      rmSync(logFolder, { recursive: true, force: true });
    },
  };
}

// Runs `body` with a started server, which ends it as the test requires; a failure shows
// the server's log, and the server is disposed of however the body ends.
export async function withServerLog(command, options, body) {
  const server = await startServer(command, options);
  try {
    await body(server);
  } catch (error) {
    error.message += `\n--- server log ---\n${server.log()}`;
    throw error;
  } finally {
    await server.dispose();
  }
  return server;
}

// The same, the server's input ended after `body`: it must end by itself with status 0.
export async function withServer(command, options, body) {
  return withServerLog(command, options, async (server) => {
    await body(server);
    const { code, signal } = await server.endInput();
    if (code !== 0) throw new Error(`the server ended with status ${code}, signal ${signal}`);
  });
}

// A solve whose Python child has taken its script and is then held stopped by the test, so
// that it surely runs on when the test acts: the call holds its worker until it is cancelled
// or the test lets the child go on (SIGCONT). `held` are children held already; the server's
// spare interpreter is never taken for the solve's child. A solve that ends before the test
// sees its child is tried again. `options` go to the client's request (a time limit, a
// handler of progress).
export async function heldSolve(server, held = [], options = {}) {
  const python = () => server.scriptChildren().find((pid) => !held.includes(pid));
  for (;;) {
    const controller = new AbortController();
    let answered = false;
    const call = server.call('solve_strings_tool', { model_text: SMALL_MODEL }, { ...options, signal: controller.signal });
    call.then(
      () => (answered = true),
      () => (answered = true),
    );
    await until(() => answered || python() !== undefined);
    const child = python();
    if (child !== undefined && (await hold(child))) return { child, call, controller };
    await call.catch(() => {});
  }
}

// Stops `pid` and waits until the kernel shows it stopped. A child that has ended and waits
// to be reaped takes SIGSTOP without an error and holds no worker: that is no hold (under
// load the window between the last look and the signal is wide enough to meet it).
async function hold(pid) {
  try {
    process.kill(pid, 'SIGSTOP');
  } catch {
    return false;
  }
  for (;;) {
    const state = stateOf(`/proc/${pid}/stat`);
    if (state === 'T' || state === 't') return true;
    if (state === undefined || state === 'Z' || state === 'X') return false;
    await sleep(1);
  }
}

// The state letter of a process's or thread's stat file, after the command name in
// parentheses; undefined once it is gone.
function stateOf(statPath) {
  try {
    const stat = readFileSync(statPath, 'utf8');
    return stat[stat.lastIndexOf(')') + 2];
  } catch {
    return undefined;
  }
}
