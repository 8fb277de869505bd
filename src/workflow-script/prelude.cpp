/*
 * Holds, as one string, the JavaScript that stands between a workflow script and the `__workflow*`
 * host functions. The wrappers tidy their arguments and pass them on: `agent` folds the object
 * form into a prompt and options, and `phase` pairs an enter with its exit. `parallel` and
 * `pipeline` turn a throw, a rejection or undefined into null, so one failed task does not reject
 * the whole list. `__wfResolvers` starts empty and is filled by the host with the resolver of a
 * waiting agent call. The globals are defined as not writable and not configurable, so a script
 * cannot replace them.
 */
#include "workflow-script/prelude.hpp"

namespace tavik::workflow_script {

namespace {

// A resumed run replays the journal by call key, so a script must make the same calls in the same
// order every time: whatever reads the clock or draws random numbers throws instead.
constexpr std::string_view kPrelude = R"JS(
Object.defineProperty(globalThis, 'Date', {
  value: function Date() { throw new Error('Date is disabled in Workflow scripts'); },
  writable: false, configurable: false, enumerable: false,
});
Object.defineProperty(Date, 'now', {
  value: function now() { throw new Error('Date.now is disabled in Workflow scripts'); },
  writable: false, configurable: false, enumerable: false,
});
Object.defineProperty(Math, 'random', {
  value: function random() { throw new Error('Math.random is disabled in Workflow scripts'); },
  writable: false, configurable: false, enumerable: false,
});
Object.freeze(Date);
Object.freeze(Math);

function __workflowAgentCall(input, opts) {
  if (input !== null && typeof input === 'object' && !Array.isArray(input) &&
      Object.prototype.hasOwnProperty.call(input, 'prompt')) {
    const options = {};
    for (const key of Object.keys(input)) {
      if (key !== 'prompt' && key !== 'opts' && key !== 'options') options[key] = input[key];
    }
    const nestedOpts = opts ?? input.opts ?? input.options ?? null;
    if (nestedOpts !== null && typeof nestedOpts === 'object' && !Array.isArray(nestedOpts)) {
      for (const key of Object.keys(nestedOpts)) options[key] = nestedOpts[key];
    }
    return __workflowAgent(__workflowPrompt(input.prompt),
                           Object.keys(options).length === 0 ? nestedOpts : options);
  }
  return __workflowAgent(__workflowPrompt(input), opts ?? null);
}

function __wfParallel(tasks) {
  const settled = (value) => Promise.resolve(value).then((v) => (v === undefined ? null : v), () => null);
  const entries = Array.from(tasks ?? []);
  const pending = [];
  for (const entry of entries) {
    if (typeof entry === 'function') {
      let value;
      try {
        value = entry();
      } catch (error) {
        pending.push(Promise.resolve(null));
        continue;
      }
      pending.push(settled(value));
    } else {
      pending.push(settled(entry));
    }
  }
  return Promise.all(pending);
}

function __wfPipeline(items, stages) {
  const list = Array.from(items ?? []);
  const steps = Array.from(stages ?? []);
  return Promise.all(list.map((item, index) => {
    let chain = Promise.resolve(item);
    for (const stage of steps) {
      chain = chain.then((current) => {
        if (current === null || current === undefined) return null;
        if (typeof stage !== 'function') return stage;
        return stage(current, item, index);
      });
    }
    return chain.then((v) => (v === undefined ? null : v), () => null);
  }));
}

function __wfPhase(title, fn) {
  title = String(title);
  const previous = __workflowPhaseEnter(title);
  if (typeof fn !== 'function') return undefined;
  let out;
  try {
    out = fn();
  } catch (error) {
    __workflowPhaseExit(title, previous, false);
    throw error;
  }
  return Promise.resolve(out).then(
    (value) => { __workflowPhaseExit(title, previous, true); return value; },
    (error) => { __workflowPhaseExit(title, previous, false); throw error; });
}

Object.defineProperty(globalThis, '__wfResolvers', { value: {}, writable: false, configurable: false, enumerable: false });
Object.defineProperty(globalThis, 'agent', { value: __workflowAgentCall, writable: false, configurable: false });
Object.defineProperty(globalThis, 'prompt', { value: (value) => __workflowPrompt(value), writable: false, configurable: false });
Object.defineProperty(globalThis, 'json', { value: (value) => JSON.stringify(value, null, 2), writable: false, configurable: false });
Object.defineProperty(globalThis, 'budget', {
  value: Object.freeze({
    get total() { return __workflowBudgetTotal(); },
    spent() { return __workflowBudgetSpent(); },
    remaining() { return __workflowBudgetRemaining(); },
  }),
  writable: false, configurable: false,
});
Object.defineProperty(globalThis, 'log', { value: (message) => __workflowLog(String(message)), writable: false, configurable: false });
Object.defineProperty(globalThis, 'phase', { value: (title, fn) => __wfPhase(title, fn ?? null), writable: false, configurable: false });
Object.defineProperty(globalThis, 'workflow', {
  value: (nameOrRef, args) => Promise.resolve(__workflowNested(nameOrRef, args ?? null)),
  writable: false, configurable: false,
});
Object.defineProperty(globalThis, 'parallel', { value: (tasks) => __wfParallel(tasks), writable: false, configurable: false });
Object.defineProperty(globalThis, 'pipeline', {
  value: function pipeline(items) { return __wfPipeline(items ?? [], Array.prototype.slice.call(arguments, 1)); },
  writable: false, configurable: false,
});
)JS";

}  // namespace

// The view points at static storage, so it stays valid for the life of the process. When editing
// the text, keep the order in which tasks start: `parallel` calls its functions in list order
// before it awaits their results, which keeps the order of `agent` calls repeatable. In
// `pipeline([1, null], f, g)` item 1 goes through f(1, 1, 0) and then g without waiting for the
// other item, while null skips both stages and stays null. In `agent({prompt: 'a', x: 1}, {x: 2})`
// the second argument wins, so the options are {x: 2}. `phase` without a function enters the phase
// and returns undefined.
std::string_view prelude_source() { return kPrelude; }

}  // namespace tavik::workflow_script
