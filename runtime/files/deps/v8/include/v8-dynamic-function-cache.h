// Copyright the larvix authors. Use of this source code is governed by the
// same license as the engine it extends.

#ifndef INCLUDE_V8_DYNAMIC_FUNCTION_CACHE_H_
#define INCLUDE_V8_DYNAMIC_FUNCTION_CACHE_H_

#include <stdint.h>

#include "v8-local-handle.h"  // NOLINT(build/include_directory)
#include "v8-script.h"        // NOLINT(build/include_directory)
#include "v8config.h"         // NOLINT(build/include_directory)

namespace v8 {

class Isolate;

/**
 * Code caches for large functions made from text by the Function
 * constructor (and its generator and async forms), which the engine
 * otherwise parses afresh in every process.  A function is looked up by a
 * 64-bit hash of its whole source text, which the engine computes; what the
 * embedder answers still passes the code cache's own checks (engine version,
 * flags, source length, checksum) before it is used, and a refused cache
 * means the function is compiled from its text as usual.
 */
struct DynamicFunctionCacheHooks {
  /** Sources shorter than this are compiled without asking. */
  int min_length;
  /**
   * Sets `data` and `length` to the cache of the function whose source has
   * `source_hash` and returns true, or returns false.  The bytes must stay
   * valid for the rest of the process.  May be called on any thread that
   * runs an isolate.
   */
  bool (*lookup)(Isolate* isolate, uint64_t source_hash, const uint8_t** data,
                 int* length);
  /**
   * Told about each function of at least `min_length` that was compiled from
   * its text (no cache was found or it was refused); `script` is the
   * function's script, which CreateDynamicFunctionCache turns into a cache.
   * May be null.
   */
  void (*compiled)(Isolate* isolate, uint64_t source_hash,
                   Local<UnboundScript> script);
};

/**
 * Installs the hooks for every isolate of the process; null removes them.
 * The object must outlive its use.
 */
V8_EXPORT void SetDynamicFunctionCacheHooks(
    const DynamicFunctionCacheHooks* hooks);

/**
 * The code cache of a function's script as the `compiled` hook gave it, with
 * what the function compiled so far.  Where the function was made belongs to
 * the process and is not stored: a process that loads the cache takes it
 * from its own caller, as a compile from text does.  Null when the engine
 * cannot cache the script.
 */
V8_EXPORT ScriptCompiler::CachedData* CreateDynamicFunctionCache(
    Local<UnboundScript> script);

}  // namespace v8

#endif  // INCLUDE_V8_DYNAMIC_FUNCTION_CACHE_H_
