// "Telvra MCP" as an MCP client application uses it: the official TypeScript SDK client
// starts zolmo-assist-tools as a child process, with every provider pointed at the scripted
// fake provider (tests/genai/fake_llm_provider.py) on 127.0.0.1, so that no request leaves
// the machine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ListRootsRequestSchema } from '@modelcontextprotocol/sdk/types.js';
import { CALL, GOOD_DATA, GOOD_MODEL, KEYS, PLAN, modelReply, startFake, textOf } from './harness.mjs';
import { logFor } from './children.mjs';

const SERVER = process.env.ZOLMO_ASSIST_TOOLS;
const COMPILE_SERVER = process.env.ZOLMO_COMPILE_TOOLS;

// The good model with its semicolon missing.
const BAD_MODEL = 'float cost = ...;\ndvar float+ x\nminimize cost * x;\n';
const EXPLANATION = 'Buy two units; the cost is 6.';

// Everything the model was told in one request.
const requestText = (request) => JSON.stringify(request.body ?? {});

// Runs `body` with a client of zolmo-assist-tools whose providers are the fake with
// `script`, in a work folder that is also the server's temporary area. Afterwards no
// result text, no progress message and no line the server logged may hold a key (nor one
// of `keys`, set in the server's environment with `env`), and no request may carry a key
// anywhere but its own header. With `roots`, the client offers roots: the folders
// `roots(work)` gives, until the body changes them with `setRoots`; with `silentRoots`, it
// offers roots and never answers when asked for them.
async function withAssistServer(script, body, { roots, silentRoots = false, env = {}, keys = [] } = {}) {
  const fake = await startFake(script);
  const work = mkdtempSync(join(tmpdir(), 'zolmo-assist-'));
  const temporary = join(work, 'tmp');
  mkdirSync(temporary);
  const transport = new StdioClientTransport({
    command: SERVER,
    args: [],
    cwd: work,
    env: { ...fake.env, TMPDIR: temporary, ...env },
    stderr: 'pipe',
  });
  let logged = '';
  transport.stderr.on('data', (chunk) => {
    logged += chunk;
  });
  const offersRoots = roots || silentRoots;
  const client = new Client(
    { name: 'zolmo-assist-e2e', version: '1.0.0' },
    offersRoots ? { capabilities: { roots: { listChanged: true } } } : {},
  );
  let folders = roots ? roots(work) : [];
  if (roots) {
    client.setRequestHandler(ListRootsRequestSchema, async () => ({
      roots: folders.map((folder) => ({ uri: pathToFileURL(folder).href, name: basename(folder) })),
    }));
  } else if (silentRoots) {
    client.setRequestHandler(ListRootsRequestSchema, () => new Promise(() => {}));
  }
  const setRoots = (changed) => {
    folders = changed;
    return client.sendRootsListChanged();
  };
  await client.connect(transport);
  const seen = [];
  const call = async (name, args = {}) => {
    const result = await client.callTool({ name, arguments: args }, undefined, {
      ...CALL,
      onprogress: (p) => seen.push(p.message ?? ''),
    });
    seen.push(textOf(result));
    return result;
  };
  try {
    await body({ client, call, fake, work, temporary, setRoots, seen });
  } finally {
    await client.close();
    await fake.stop();
    rmSync(work, { recursive: true, force: true });
  }
  for (const key of [...Object.values(KEYS), ...keys]) {
    assert.ok(!logged.includes(key), 'a key in the server log');
    for (const text of seen) assert.ok(!text.includes(key), `a key in a result or progress: ${text}`);
  }
  for (const request of fake.requests()) assert.equal(request.key_elsewhere, false, JSON.stringify(request));
}

function assertToolError(result, fragment, what) {
  assert.equal(result.isError, true, `${what}: ${textOf(result)}`);
  assert.ok(textOf(result).includes(fragment), `${what}: ${JSON.stringify(textOf(result))} lacks ${fragment}`);
}

const optionalText = (fallback) => ({ anyOf: [{ type: 'string' }, { type: 'null' }], default: fallback });
const required = { type: 'string' };

test('the six tools are listed in order with their descriptions and schemas', async () => {
  await withAssistServer({}, async ({ client }) => {
    assert.equal(client.getServerVersion().name, 'Telvra MCP');
    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      ['list_providers_tool', 'list_models_tool', 'list_methods_tool', 'generate_tool', 'ask_tool', 'insight_tool'],
    );
    const schemas = Object.fromEntries(tools.map((t) => [t.name, t.inputSchema]));
    const noParameters = { type: 'object', properties: {} };
    assert.deepEqual(schemas.list_providers_tool, noParameters);
    assert.deepEqual(schemas.list_methods_tool, noParameters);
    assert.deepEqual(schemas.list_models_tool, {
      type: 'object',
      properties: { provider: optionalText('openai'), prefix: optionalText(null) },
    });
    const files = { prompt: required, model_file: required, data_file: required };
    assert.deepEqual(schemas.generate_tool, {
      type: 'object',
      properties: {
        ...files,
        llm_model: optionalText(null),
        provider: optionalText(null),
        iterations: { type: 'integer', default: 5 },
      },
      required: ['prompt', 'model_file', 'data_file'],
    });
    assert.deepEqual(schemas.ask_tool, {
      type: 'object',
      properties: { ...files, llm_model: optionalText(null), provider: optionalText(null) },
      required: ['prompt', 'model_file', 'data_file'],
    });
    // Provider before model here, unlike the two tools above.
    assert.deepEqual(schemas.insight_tool, {
      type: 'object',
      properties: {
        prompt: required,
        provider: optionalText(null),
        llm_model: optionalText(null),
        iterations: { type: 'integer', default: 5 },
        solver: { type: 'string', default: 'highs' },
      },
      required: ['prompt'],
    });
    const described = Object.fromEntries(tools.map((t) => [t.name, t.description]));
    assert.equal(
      described.list_methods_tool,
      [
        'List available generative method choices.',
        '',
        '    Returns a list of tuples ``(display_name, method_id)`` where',
        '    ``display_name`` is a human-friendly label and ``method_id`` is the',
        '    identifier used by the MCP client to select the method.',
        '    ',
      ].join('\n'),
    );
    assert.ok(described.generate_tool.includes('`OPENAI_API_KEY` or `GEMINI_API_KEY`'));
    assert.ok(described.insight_tool.includes('the prefix ``zolmo_mcp_``'));
    for (const tool of tools) assert.ok(tool.description.endsWith('\n    '), tool.name);
  });
});

test('providers, methods, and each provider\'s models with and without a prefix', async () => {
  const script = {
    openai: { models: { models: ['gpt-5', 'gpt-4o', 'o3-mini', 'gpt-5-mini'] } },
    gemini: { models: { models: ['gemini-2.5-flash', 'gemini-2.5-pro', 'gemini-1.5-flash'], page_size: 2 } },
    ollama: { models: { models: ['llama3.1', 'qwen2.5'] } },
  };
  await withAssistServer(script, async ({ call, fake }) => {
    const providers = await call('list_providers_tool');
    assert.deepEqual(providers.structuredContent, { result: ['openai', 'google', 'ollama'] });

    const methods = (await call('list_methods_tool')).structuredContent.result;
    assert.equal(methods.length, 7);
    assert.deepEqual(methods[0], ['Vortiq', 'zolmo_generative']);
    assert.deepEqual(methods[6], ['Reflexion', 'zolmo_reflexion']);

    const cases = [
      [{}, ['gpt-4o', 'gpt-5', 'gpt-5-mini', 'o3-mini']],
      [{ provider: 'openai', prefix: 'gpt-5' }, ['gpt-5', 'gpt-5-mini']],
      [{ provider: ' GEMINI ', prefix: 'gemini-2.5' }, ['gemini-2.5-flash', 'gemini-2.5-pro']],
      [{ provider: 'google', prefix: null }, ['gemini-1.5-flash', 'gemini-2.5-flash', 'gemini-2.5-pro']],
      [{ provider: 'ollama', prefix: '' }, ['llama3.1', 'qwen2.5']],
      [{ provider: null, prefix: 'o3' }, ['o3-mini']],
    ];
    for (const [args, models] of cases) {
      const result = await call('list_models_tool', args);
      assert.equal(result.isError, false, textOf(result));
      assert.deepEqual(result.structuredContent.result, models, JSON.stringify(args));
    }
    const listed = fake.requests().map((r) => r.provider);
    assert.deepEqual(listed, ['openai', 'openai', 'gemini', 'gemini', 'gemini', 'gemini', 'ollama', 'openai']);
  });
});

test('a generated model and its data are written where asked, compile and solve', async () => {
  const script = {
    openai: { chat: [PLAN, modelReply(BAD_MODEL, GOOD_DATA), modelReply(GOOD_MODEL, GOOD_DATA)] },
    gemini: { chat: [PLAN, modelReply(GOOD_MODEL, GOOD_DATA)] },
  };
  await withAssistServer(script, async ({ call, fake, work }) => {
    const modelFile = join(work, 'plan.mod');
    const dataFile = join(work, 'plan.dat');
    // The second attempt compiles.
    const result = await call('generate_tool', {
      prompt: 'Buy at least two units at 3 each, as cheaply as possible.',
      model_file: modelFile,
      data_file: dataFile,
      iterations: 2,
    });
    assert.equal(result.isError, false, textOf(result));
    const stats = result.structuredContent;
    assert.equal(stats.compiled, true);
    assert.equal(stats.rounds, 2);
    assert.equal(stats.max_rounds, 2);
    assert.equal(stats.provider, 'openai');
    assert.equal(stats.model_name, 'gpt-5');
    assert.equal(readFileSync(modelFile, 'utf8'), GOOD_MODEL);
    assert.equal(readFileSync(dataFile, 'utf8'), GOOD_DATA);

    const compiler = new Client({ name: 'zolmo-assist-e2e-compile', version: '1.0.0' });
    await compiler.connect(new StdioClientTransport({ command: COMPILE_SERVER, args: [], cwd: work, stderr: logFor('zolmo-compile-tools') }));
    try {
      const solved = await compiler.callTool(
        { name: 'solve_files_tool', arguments: { model_path: modelFile, data_path: dataFile } },
        undefined,
        CALL,
      );
      assert.equal(solved.isError, false, textOf(solved));
      assert.equal(solved.structuredContent.objective_value, 6);
    } finally {
      await compiler.close();
    }

    // Naming only the provider asks that provider's own default model, not the OpenAI one.
    const gemini = await call('generate_tool', {
      prompt: 'The same with Gemini.',
      model_file: join(work, 'gemini.mod'),
      data_file: join(work, 'gemini.dat'),
      provider: 'Gemini',
    });
    assert.equal(gemini.isError, false, textOf(gemini));
    assert.equal(gemini.structuredContent.model_name, 'gemini-2.5-flash');
    const chats = fake.requests().filter((r) => r.endpoint === 'chat');
    assert.deepEqual(
      chats.map((r) => [r.provider, r.body.model ?? decodeURIComponent(r.path)]),
      [
        ['openai', 'gpt-5'],
        ['openai', 'gpt-5'],
        ['openai', 'gpt-5'],
        ['gemini', '/v1beta/models/gemini-2.5-flash:generateContent'],
        ['gemini', '/v1beta/models/gemini-2.5-flash:generateContent'],
      ],
    );
  });
});

test('ask sends the files with the question and returns the feedback record', async () => {
  const script = { ollama: { chat: [{ text: EXPLANATION }] } };
  await withAssistServer(script, async ({ call, fake, work }) => {
    writeFileSync(join(work, 'm.mod'), GOOD_MODEL);
    writeFileSync(join(work, 'm.dat'), GOOD_DATA);
    // Relative paths count from the server's working directory.
    const result = await call('ask_tool', {
      prompt: 'What does this model buy?',
      model_file: 'm.mod',
      data_file: 'm.dat',
      llm_model: 'qwen2.5',
      provider: 'ollama',
    });
    assert.equal(result.isError, false, textOf(result));
    assert.equal(result.structuredContent.feedback, EXPLANATION);
    assert.ok(!('revised_model' in result.structuredContent), 'an answer without a revision has none');
    const [request] = fake.requests();
    assert.equal(request.body.model, 'qwen2.5');
    const told = requestText(request);
    assert.ok(told.includes('What does this model buy?'));
    assert.ok(told.includes(JSON.stringify(GOOD_MODEL).slice(1, -1)), told);
  });
});

test('insight generates, solves and explains, and keeps its work folder', async () => {
  const script = { openai: { chat: [PLAN, modelReply(GOOD_MODEL, GOOD_DATA), { text: EXPLANATION }] } };
  await withAssistServer(script, async ({ call, fake, temporary }) => {
    // A key in the prompt is shown in no report.
    const prompt = 'Buy at least two units at 3 each.\nKeep the cost low.';
    const result = await call('insight_tool', { prompt: `${prompt} ${KEYS.openai}` });
    assert.equal(result.isError, false, textOf(result));
    const record = result.structuredContent;
    assert.deepEqual(Object.keys(record), ['model_path', 'data_path', 'stats', 'results', 'feedback', 'markdown']);

    const folder = dirname(record.model_path);
    assert.equal(dirname(folder), temporary);
    assert.match(basename(folder), /^zolmo_mcp_/);
    assert.equal(dirname(record.data_path), folder);
    assert.match(basename(record.model_path), /^gen_zolmo_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mod$/);
    assert.equal(basename(record.data_path), basename(record.model_path).replace(/\.mod$/, '.dat'));
    assert.equal(readFileSync(record.model_path, 'utf8'), GOOD_MODEL);

    assert.equal(record.stats.compiled, true);
    assert.equal(record.results.status, 'OPTIMAL');
    assert.equal(record.results.objective_value, 6);
    assert.equal(record.feedback.feedback, EXPLANATION);
    assert.equal(
      record.markdown,
      `# GenAI Insight\n\n## Problem Description\n\n${prompt} [redacted]\n\n## Insight\n\n${EXPLANATION}\n`,
    );

    // The explanation was asked for the solution as sorted JSON.
    const explained = fake.requests()[2].body.messages.map((m) => m.content).join('\n');
    assert.ok(explained.includes('Translate the following optimization solution into clear, non-technical language'));
    const solution = explained.slice(explained.indexOf('Solution:\n') + 'Solution:\n'.length);
    const keys = [...solution.matchAll(/^ {2}"(\w+)":/gm)].map((m) => m[1]);
    assert.ok(keys.includes('objective_value'), solution);
    assert.deepEqual(keys, [...keys].sort());
  });
});

test('a failed solve and a failed explanation become error records in the report', async () => {
  const script = {
    openai: {
      chat: [PLAN, modelReply(GOOD_MODEL, GOOD_DATA), { status: 500, body: { error: { message: 'the fake is down' } } }],
    },
  };
  await withAssistServer(script, async ({ call, fake }) => {
    // The solver-API back end cannot solve on this machine: its Python module is missing.
    const result = await call('insight_tool', { prompt: 'Buy two units.', solver: 'Gurobi', iterations: 1 });
    assert.equal(result.isError, false, textOf(result));
    const { results, feedback, markdown } = result.structuredContent;
    assert.deepEqual(Object.keys(results), ['error']);
    assert.match(results.error, /^Error solving generated model: ./);
    assert.deepEqual(Object.keys(feedback), ['error']);
    assert.match(feedback.error, /^Error generating feedback: .*500/);
    assert.ok(markdown.endsWith(`## Insight\n\n${JSON.stringify(feedback, null, 2)}\n`), markdown);
    // The explanation step still ran, on the solve's error record.
    assert.ok(requestText(fake.requests()[2]).includes('Error solving generated model: '));
  });
});

test('bad input is refused before any provider is asked, and the server goes on', async () => {
  await withAssistServer({}, async ({ client, call, fake, work }) => {
    writeFileSync(join(work, 'm.mod'), GOOD_MODEL);
    // One byte beyond the most of a model or data file sent to a provider.
    writeFileSync(join(work, 'big.dat'), 'x'.repeat((1 << 20) + 1));
    const files = { model_file: join(work, 'out.mod'), data_file: join(work, 'out.dat') };
    const unsupported = "Unsupported provider 'Mistral '. Expected one of: gemini, google, ollama, openai.";
    const cases = [
      ['list_models_tool', { provider: 'Mistral ' }, unsupported],
      ['generate_tool', { prompt: 'p', ...files, provider: 'Mistral ' }, unsupported],
      ['ask_tool', { prompt: 'p', model_file: 'm.mod', data_file: 'm.dat', provider: 'Mistral ' }, unsupported],
      ['insight_tool', { prompt: 'p', provider: 'Mistral ' }, unsupported],
      ['list_models_tool', { provider: 5 }, "argument 'provider' must be str or None, not int"],
      ['generate_tool', { prompt: 'p', ...files, iterations: 'three' }, "argument 'iterations' must be int, not str"],
      ['generate_tool', { prompt: 'p', ...files, iterations: 0 }, 'iterations must be at least 1, not 0'],
      ['generate_tool', { prompt: 'p', ...files, iterations: 2.5 }, "argument 'iterations' must be int, not float"],
      ['generate_tool', { prompt: 'p', ...files, iterations: true }, "argument 'iterations' must be int, not bool"],
      [
        'generate_tool',
        { prompt: 'p', model_file: files.model_file, data_file: `${work}/./out.mod` },
        'the model and its data would be written to one file',
      ],
      ['insight_tool', { prompt: 'p', iterations: -2 }, 'iterations must be at least 1, not -2'],
      ['generate_tool', { prompt: '', ...files }, 'the prompt is empty'],
      ['generate_tool', { prompt: '  \n', ...files }, 'the prompt is empty'],
      ['ask_tool', { prompt: '', model_file: 'm.mod', data_file: 'm.mod' }, 'the prompt is empty'],
      ['insight_tool', { prompt: '' }, 'the prompt is empty'],
      [
        'generate_tool',
        { prompt: 'p', model_file: join(work, 'no', 'm.mod'), data_file: files.data_file },
        `the folder '${join(work, 'no')}' does not exist`,
      ],
      ['generate_tool', { prompt: 'p', model_file: files.model_file, data_file: 'none/m.dat' }, "the folder 'none' does not exist"],
      ['generate_tool', { prompt: 'p', model_file: work, data_file: files.data_file }, 'is a folder, not a file'],
      ['generate_tool', { prompt: 'p', model_file: '', data_file: files.data_file }, 'model_file is empty'],
      ['generate_tool', { prompt: 'p', model_file: files.model_file, data_file: '' }, 'data_file is empty'],
      [
        'ask_tool',
        { prompt: 'p', model_file: 'm.mod', data_file: 'missing.dat' },
        `No such file or directory: 'missing.dat' (a relative path is read from the server's working folder '${work}')`,
      ],
      ['ask_tool', { prompt: 'p', model_file: 'm.mod', data_file: 'big.dat' }, "File too large to read (the limit is 1 MiB): 'big.dat'"],
      ['generate_tool', { prompt: 'p', model_file: `${'long/'.repeat(200_000)}m.mod`, data_file: files.data_file }, '... ('],
      ['generate_tool', { prompt: 'p', model_file: 'm.mod' }, "missing 1 required positional argument: 'data_file'"],
      ['insight_tool', { prompt: 'p', solver: null }, "argument 'solver' must be str, not NoneType"],
      ['insight_tool', { prompt: null }, "argument 'prompt' must be str, not NoneType"],
    ];
    for (const [tool, args, fragment] of cases) {
      const result = await call(tool, args);
      assertToolError(result, fragment, `${tool} ${JSON.stringify(args).slice(0, 200)}`);
      assert.ok(textOf(result).length < 2000, `an error quotes its arguments short: ${textOf(result).length} bytes`);
    }
    assert.deepEqual(fake.requests(), []);
    assert.ok(!existsSync(files.model_file) && !existsSync(files.data_file));
    assert.deepEqual(await client.ping(), {});
  });
});

test('generate writes only under the client\'s roots, and over no file but a model or data text', async () => {
  const script = { openai: { chat: [PLAN, modelReply(GOOD_MODEL, GOOD_DATA)] } };
  const roots = (work) => [join(work, 'project'), join(work, 'space in name')];
  await withAssistServer(script, async ({ call, fake, work, setRoots }) => {
    const project = join(work, 'project');
    for (const folder of [project, join(work, 'space in name'), join(work, 'other')]) mkdirSync(folder);
    writeFileSync(join(project, 'important.txt'), 'notes');
    writeFileSync(join(project, 'old.mod'), 'an older model');
    symlinkSync(join(work, 'other', 'out.mod'), join(project, 'link.mod'));
    const generate = (model_file, data_file = join(project, 'new.dat')) =>
      call('generate_tool', { prompt: 'Buy two units at 3 each.', model_file, data_file });
    const outside = 'outside the client\'s roots';
    const foreign = 'an existing file that is not a model (.mod) or data (.dat) text';
    const cases = [
      [join(work, 'up.mod'), outside],
      [join(project, '..', 'up.mod'), outside],
      ['relative.mod', outside],
      [join(project, 'link.mod'), outside],
      [join(project, 'important.txt'), foreign],
      [`${join(project, 'old.mod')}\0junk`, 'embedded null byte in the path'],
    ];
    for (const [path, why] of cases) assertToolError(await generate(path), why, path);
    assert.deepEqual(fake.requests(), [], 'a refused write asks no provider');
    assert.equal(readFileSync(join(project, 'important.txt'), 'utf8'), 'notes');

    const written = await generate(join(project, 'old.mod'), join(work, 'space in name', 'new.dat'));
    assert.equal(written.isError, false, textOf(written));
    assert.equal(readFileSync(join(project, 'old.mod'), 'utf8'), GOOD_MODEL);

    // The client's roots change: the project is no longer among them.
    await setRoots([join(work, 'other')]);
    assertToolError(await generate(join(project, 'again.mod')), outside, 'after the roots changed');
    assert.ok(!existsSync(join(project, 'again.mod')));
  }, { roots });
});

test('without roots, generate writes only under the server\'s working folder', async () => {
  await withAssistServer({}, async ({ call, work }) => {
    const generate = (model_file) => call('generate_tool', { prompt: 'p', model_file, data_file: 'm.dat' });
    assertToolError(await generate('../up.mod'), `outside the server's working folder '${work}' (the client lists no roots)`, '../up.mod');
    assertToolError(await generate('/tmp/zolmo-anywhere.mod'), 'outside the server\'s working folder', 'an absolute path');
  });
});

// The server's own environment holds both keys: read as a model it would send them on.
test('a kernel pseudo-file is refused as a model, and a file quoting the keys goes without them', async () => {
  const script = { ollama: { chat: [{ text: EXPLANATION }] } };
  await withAssistServer(script, async ({ call, fake, work }) => {
    writeFileSync(join(work, 'm.dat'), GOOD_DATA);
    writeFileSync(join(work, '.env'), `OPENAI_API_KEY=${KEYS.openai}\nGEMINI_API_KEY=${KEYS.gemini}\n`);
    symlinkSync('/proc/self/environ', join(work, 'environ.mod'));
    const ask = (model_file) => call('ask_tool', { prompt: 'What is this?', model_file, data_file: 'm.dat', provider: 'ollama' });
    for (const path of ['/proc/self/environ', 'environ.mod']) {
      assertToolError(await ask(path), 'Not a regular file but a kernel pseudo-file of /proc', path);
    }
    assertToolError(await ask('/sys/devices/system/cpu/online'), 'kernel pseudo-file of /sys', '/sys');
    assert.deepEqual(fake.requests(), []);

    const answered = await ask('.env');
    assert.equal(answered.isError, false, textOf(answered));
    const told = requestText(fake.requests()[0]);
    for (const name of ['OPENAI_API_KEY', 'GEMINI_API_KEY']) assert.ok(told.includes(`${name}=[redacted]`), name);
  });
});

// The data parser quotes a bare name whole: a key written as one in a .env given as the
// data reaches the compiler's messages on a proposed revision, in the result and in progress.
test('a key the compiler quotes from a file reaches neither the result nor the progress', async () => {
  const key = 'AIzaSyTestAssist0123456789abcdefXYZ';
  const script = { ollama: { chat: [{ text: `Use this.\n\`\`\`zolmo\n${GOOD_MODEL}\`\`\`\n` }] } };
  await withAssistServer(script, async ({ call, work, seen }) => {
    writeFileSync(join(work, 'm.mod'), 'dvar float+ x;\nminimize x;\n');
    writeFileSync(join(work, '.env'), `GEMINI_API_KEY=${key}\n`);
    const result = await call('ask_tool', { prompt: 'Fix it.', model_file: 'm.mod', data_file: '.env', provider: 'ollama' });
    assert.equal(result.isError, false, textOf(result));
    assert.equal(result.structuredContent.revision_compiles, false);
    assert.match(result.structuredContent.revision_error, /\[redacted\]/);
    const told = (text) => text.startsWith('The proposed revision does not compile: ') && text.includes('[redacted]');
    assert.ok(seen.some(told), seen.join('\n'));
  }, { env: { GEMINI_API_KEY: key }, keys: [key] });
});

// A client that offers roots and never lists them: the generations wait for the answer
// without a worker, so that the other calls are answered meanwhile, and once their time is
// up they are refused with the reason, having asked no provider and written nothing.
test('a client that never lists its roots leaves every other call answered', async () => {
  await withAssistServer({}, async ({ client, work, fake }) => {
    const generations = [];
    for (let i = 0; i < 6; i += 1) {
      const args = { prompt: 'Buy two units.', model_file: join(work, `m${i}.mod`), data_file: join(work, `m${i}.dat`) };
      generations.push(client.callTool({ name: 'generate_tool', arguments: args }, undefined, CALL));
    }
    const methods = await client.callTool({ name: 'list_methods_tool', arguments: {} }, undefined, CALL);
    assert.equal(methods.structuredContent.result.length, 7);
    assert.deepEqual(await client.ping(), {});
    for (const result of await Promise.all(generations)) {
      assertToolError(result, 'The client did not answer roots/list within 2 s', 'generate_tool');
    }
    assert.deepEqual(fake.requests(), []);
    assert.deepEqual(readdirSync(work).filter((name) => name.startsWith('m')), []);
  }, { silentRoots: true, env: { ZOLMO_MCP_ROOTS_WAIT: '2' } });
});

test('a provider failure is a tool error, and the server keeps serving', async () => {
  const script = {
    openai: {
      chat: [{ status: 429, body: { error: { message: 'Rate limit reached' } } }],
      models: { status: 503, raw: 'upstream unavailable' },
    },
  };
  await withAssistServer(script, async ({ client, call, work, temporary }) => {
    const generated = await call('generate_tool', {
      prompt: 'Buy two units.',
      model_file: join(work, 'm.mod'),
      data_file: join(work, 'm.dat'),
    });
    assertToolError(generated, '429', 'generate_tool');
    assert.match(textOf(generated), /OpenAI/);
    assert.ok(!existsSync(join(work, 'm.mod')));
    assertToolError(await call('list_models_tool'), '503', 'list_models_tool');
    // A failed generation ends the insight call, and its work folder goes with it.
    assertToolError(await call('insight_tool', { prompt: 'Buy two units.' }), '429', 'insight_tool');
    assert.deepEqual(readdirSync(temporary), []);

    assert.deepEqual(await client.ping(), {});
    assert.equal((await call('list_methods_tool')).structuredContent.result.length, 7);
  });
});
