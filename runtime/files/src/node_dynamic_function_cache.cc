// The store of code caches for large functions that scripts make from text
// with the Function constructor (see v8-dynamic-function-cache.h).  The
// start-up script hands it the caches an image holds for a script when that
// script loads; the image maker's helper records the functions a run
// compiled and takes their caches when the run has ended.
//
// The caches of one script travel as one run of records, each
//   source hash   8 bytes, little-endian
//   length        4 bytes, little-endian
//   zero          4 bytes
//   the cache     `length` bytes, then zeros up to a multiple of 8
// so that every cache starts on an 8-byte boundary of the run and the engine
// can use it where it lies.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "env-inl.h"
#include "node_binding.h"
#include "node_buffer.h"
#include "util-inl.h"
#include "v8-dynamic-function-cache.h"
#include "v8.h"

namespace node {
namespace dynamic_function_cache {

using v8::Array;
using v8::BackingStore;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::Global;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::ScriptCompiler;
using v8::StackTrace;
using v8::String;
using v8::UnboundScript;
using v8::Uint8Array;
using v8::Value;

// Shorter functions parse in well under a millisecond; a cache would not
// pay for its read.
constexpr int kMinLength = 32 * 1024;
constexpr size_t kRecordHead = 16;

size_t PaddedTo8(size_t n) { return (n + 7) & ~size_t{7}; }

uint64_t ReadLittleEndian(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

void WriteLittleEndian(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

struct StoredCache {
  std::shared_ptr<BackingStore> bytes;  // keeps `data` alive
  const uint8_t* data;
  int length;
};

// Shared by every isolate of the process and never destroyed, so that the
// bytes handed to the engine stay valid until the process ends.
struct Store {
  std::mutex mutex;
  std::unordered_map<uint64_t, StoredCache> caches;
};

Store& TheStore() {
  static Store* store = new Store();
  return *store;
}

struct RecordedFunction {
  uint64_t source_hash;
  std::string made_by;  // the script whose code called the constructor
  Global<UnboundScript> script;
};

// Recording is for one isolate, the helper's main one; other isolates'
// threads read which one it is, so that they leave the list alone.
struct Recorder {
  std::atomic<Isolate*> isolate{nullptr};
  std::vector<RecordedFunction> functions;
};

Recorder& TheRecorder() {
  static Recorder* recorder = new Recorder();
  return *recorder;
}

bool Lookup(Isolate* /* any */, uint64_t source_hash, const uint8_t** data, int* length) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  auto found = store.caches.find(source_hash);
  if (found == store.caches.end()) return false;
  *data = found->second.data;
  *length = found->second.length;
  return true;
}

void Compiled(Isolate* isolate, uint64_t source_hash, Local<UnboundScript> script) {
  Recorder& recorder = TheRecorder();
  if (isolate != recorder.isolate) return;
  HandleScope scope(isolate);
  Local<String> name = StackTrace::CurrentScriptNameOrSourceURL(isolate);
  std::string made_by;
  if (!name.IsEmpty()) made_by = *Utf8Value(isolate, name);
  recorder.functions.push_back({source_hash, made_by, Global<UnboundScript>(isolate, script)});
}

const v8::DynamicFunctionCacheHooks kLookupHooks = {kMinLength, Lookup, nullptr};
const v8::DynamicFunctionCacheHooks kRecordingHooks = {kMinLength, Lookup, Compiled};

// add(uint8Array): takes the records of one script's caches; a cache whose
// hash is already stored keeps the first.  Returns how many records were
// well formed; a malformed tail is ignored, and its functions compile from
// their text.
void Add(const FunctionCallbackInfo<Value>& args) {
  CHECK(args[0]->IsUint8Array());
  Local<Uint8Array> view = args[0].As<Uint8Array>();
  std::shared_ptr<BackingStore> bytes = view->Buffer()->GetBackingStore();
  const uint8_t* run = static_cast<const uint8_t*>(bytes->Data()) + view->ByteOffset();
  const size_t size = view->ByteLength();
  int taken = 0;
  {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    size_t at = 0;
    while (size - at >= kRecordHead) {
      const uint64_t hash = ReadLittleEndian(run + at, 8);
      const uint64_t length = ReadLittleEndian(run + at + 8, 4);
      if (length == 0 || length > size - at - kRecordHead) break;
      store.caches.emplace(hash, StoredCache{bytes, run + at + kRecordHead, static_cast<int>(length)});
      ++taken;
      at += kRecordHead + PaddedTo8(length);
    }
  }
  v8::SetDynamicFunctionCacheHooks(
      TheRecorder().isolate != nullptr ? &kRecordingHooks : &kLookupHooks);
  args.GetReturnValue().Set(taken);
}

// record(): from now on this isolate keeps every large function it compiles
// from text, for takeRecorded().
void Record(const FunctionCallbackInfo<Value>& args) {
  TheRecorder().isolate = args.GetIsolate();
  v8::SetDynamicFunctionCacheHooks(&kRecordingHooks);
}

// takeRecorded(): [madeBy, record, madeBy, record, ...] for the functions
// recorded so far, each cache made now, with what the function compiled
// until now; the list is emptied.  A function the engine cannot cache is
// left out.
void TakeRecorded(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  Recorder& recorder = TheRecorder();
  std::vector<Local<Value>> out;
  for (RecordedFunction& function : recorder.functions) {
    std::unique_ptr<ScriptCompiler::CachedData> cache(
        v8::CreateDynamicFunctionCache(function.script.Get(isolate)));
    function.script.Reset();
    if (!cache || cache->length <= 0) continue;
    const size_t length = static_cast<size_t>(cache->length);
    std::vector<uint8_t> record(kRecordHead + PaddedTo8(length), 0);
    WriteLittleEndian(record.data(), function.source_hash, 8);
    WriteLittleEndian(record.data() + 8, length, 4);
    std::memcpy(record.data() + kRecordHead, cache->data, length);
    Local<Object> buffer;
    if (!Buffer::Copy(isolate, reinterpret_cast<const char*>(record.data()), record.size())
             .ToLocal(&buffer)) {
      return;
    }
    Local<String> made_by;
    if (!String::NewFromUtf8(isolate, function.made_by.c_str()).ToLocal(&made_by)) return;
    out.push_back(made_by);
    out.push_back(buffer);
  }
  recorder.functions.clear();
  args.GetReturnValue().Set(Array::New(isolate, out.data(), out.size()));
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                void* priv) {
  SetMethod(context, target, "add", Add);
  SetMethod(context, target, "record", Record);
  SetMethod(context, target, "takeRecorded", TakeRecorded);
}

}  // namespace dynamic_function_cache
}  // namespace node

NODE_BINDING_CONTEXT_AWARE_INTERNAL(dynamic_function_cache,
                                    node::dynamic_function_cache::Initialize)
