// The smallest N-API addon that shows the runtime can load addons built
// against its headers: answer() returns 42. The runtime build checks both
// variants with it before caching them, and the test suite does again.
#include <node_api.h>

static napi_value Answer(napi_env env, napi_callback_info info) {
  (void)info;
  napi_value result;
  if (napi_create_int32(env, 42, &result) != napi_ok) return NULL;
  return result;
}

NAPI_MODULE_INIT() {
  napi_value fn;
  if (napi_create_function(env, "answer", NAPI_AUTO_LENGTH, Answer, NULL, &fn) != napi_ok ||
      napi_set_named_property(env, exports, "answer", fn) != napi_ok) {
    return NULL;
  }
  return exports;
}
