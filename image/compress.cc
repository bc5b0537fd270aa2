/*
 * Turns stripes into complete gzip or Brotli streams and back, with a plain copy for kNone. The
 * batch call shares the stripes out among a pool of threads: each worker draws its next job from
 * an atomic counter, runs the single-stripe call on it and stores the result in that stripe's own
 * slot. A codec failure is thrown as Error, and one raised on a worker is kept until the pool has
 * been joined, then rethrown to the caller.
 */
#include "compress.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "error.h"

namespace larvix::image {
namespace {

// The 15 is deflate's largest window, 2^15 = 32768 bytes. Gunzip passes the same value, so it
// accepts only gzip-wrapped data.
constexpr int kGzipWindowBits = 15 + 16;  // 16: a gzip wrapper, not zlib's

std::string Gzip(std::string_view bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 9,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw Error("gzip: cannot start the compressor");
  }
  // deflateBound gives a worst-case size for this stream, so a single deflate call with Z_FINISH
  // can complete it without an output loop.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Ends the stream before the result is checked, so the throw below does not leak zlib's state.
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) throw Error("gzip: compression failed");
  return out;
}

std::string Gunzip(std::string_view bytes) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) {
    throw Error("gzip: cannot start the decompressor");
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char chunk[1 << 16];
  int rc = Z_OK;
  // Each round drains up to 64 KiB. Z_OK means more may follow; the end of the stream, damaged
  // data or input that stops short all end the loop, and only Z_STREAM_END passes the check after
  // it.
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
    if (rc == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) throw Error("gzip: a stripe is damaged");
  return out;
}

std::string Brotli(std::string_view bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  // The bound is 0 when it would overflow size_t, so a size with some slack stands in for it.
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  // `size` goes in as the buffer's capacity and comes back as the number of bytes written, which
  // the resize below relies on.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw Error("brotli: compression failed");
  }
  out.resize(size);
  return out;
}

std::string Unbrotli(std::string_view bytes) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::size_t available_in = bytes.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(bytes.data());
  std::string out;
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Starts as if output were pending so that the first round runs. A truncated stream ends the
  // loop asking for more input, which counts as damage below.
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t chunk[1 << 16];
    std::size_t available_out = sizeof chunk;
    uint8_t* next_out = chunk;
    rc = BrotliDecoderDecompressStream(state, &available_in, &next_in,
                                       &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(chunk), sizeof chunk - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (rc != BROTLI_DECODER_RESULT_SUCCESS) throw Error("brotli: a stripe is damaged");
  return out;
}

}  // namespace

std::string CompressStripe(std::string_view bytes, format::Compression mode) {
  switch (mode) {
    case format::Compression::kGzip: return Gzip(bytes);
    case format::Compression::kBrotli: return Brotli(bytes);
    case format::Compression::kNone: break;
  }
  return std::string(bytes);
}

std::string DecompressStripe(std::string_view bytes, format::Compression mode) {
  switch (mode) {
    case format::Compression::kGzip: return Gunzip(bytes);
    case format::Compression::kBrotli: return Unbrotli(bytes);
    case format::Compression::kNone: break;
  }
  return std::string(bytes);
}

std::vector<std::string> CompressStripes(const std::vector<std::string>& stripes,
                                         format::Compression mode) {
  if (mode == format::Compression::kNone) return stripes;
  std::vector<std::string> out(stripes.size());
  // Largest first: the few big stripes start at once instead of holding up
  // the end of the run.
  std::vector<std::size_t> order(stripes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices rather than stripes, so results can go back to their original places: sizes 10,
  // 500 and 40 give the order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return stripes[a].size() > stripes[b].size();
  });
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_lock;
  auto work = [&] {
    // The atomic increment hands each position to one worker only; a worker stops once its number
    // is past the end.
    for (std::size_t n = next++; n < order.size(); n = next++) {
      const std::size_t i = order[n];
      try {
        // No lock is needed here: `out` already has its full size and no two workers write the
        // same element.
        out[i] = CompressStripe(stripes[i], mode);
      } catch (...) {
        // An exception leaving a thread's function would terminate the process, so it is stored
        // under the lock instead. This worker then stops while the others carry on.
        std::lock_guard<std::mutex> hold(failure_lock);
        failure = std::current_exception();
        return;
      }
    }
  };
  // hardware_concurrency may return 0 when the count is unknown; at least one worker must exist or
  // nothing would be compressed.
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto& thread : pool) thread.join();
  // Read without the lock, since every worker has been joined by now.
  if (failure) std::rethrow_exception(failure);
  return out;
}

}  // namespace larvix::image
