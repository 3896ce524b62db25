// Reading call bodies from a body stream like the engine's: whole bodies of every size, in as
// many reads as the stream takes, cut just past the limit, and a failing stream.
#include "platform/gtk/call_body_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// A stream over a text that hands out at most `most` bytes a read, or fails every read.
struct TrickleStream {
  GInputStream parent;
  const std::string* text;
  std::size_t at;
  std::size_t most;
  bool broken;
};
struct TrickleStreamClass {
  GInputStreamClass parent;
};

G_DEFINE_TYPE(TrickleStream, trickle_stream, G_TYPE_INPUT_STREAM)

gssize trickle_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                    GError** error) {
  auto* self = reinterpret_cast<TrickleStream*>(stream);
  if (self->broken) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "broken");
    return -1;
  }
  std::size_t n = std::min({count, self->most, self->text->size() - self->at});
  std::copy_n(self->text->data() + self->at, n, static_cast<char*>(buffer));
  self->at += n;
  return gssize(n);
}

void trickle_stream_class_init(TrickleStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = trickle_read;
}
void trickle_stream_init(TrickleStream*) {}

GInputStream* trickle(const std::string& text, std::size_t most, bool broken = false) {
  auto* stream = static_cast<TrickleStream*>(g_object_new(trickle_stream_get_type(), nullptr));
  stream->text = &text;
  stream->at = 0;
  stream->most = most;
  stream->broken = broken;
  return G_INPUT_STREAM(stream);
}

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
  return text;
}

TEST(ReadCallBody, WholeBodiesAndTheCutPastTheLimit) {
  using kelto::platform::CallBodyBuffer;
  const std::size_t limit = 1u << 20;
  // One buffer for every case, as the backend keeps it: what an earlier, larger body left in
  // it never shows in a later one.
  CallBodyBuffer buffer;
  for (std::size_t size : {std::size_t(3) << 20, std::size_t(0), std::size_t(1), std::size_t(65535),
                           std::size_t(65536), std::size_t(65537), limit, limit + 1, limit + 2}) {
    const std::string text = pattern(size);
    for (std::size_t most : {std::size_t(1000), std::size_t(64) << 20}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, at most " + std::to_string(most) + " a read");
      GInputStream* stream = trickle(text, most);
      ASSERT_TRUE(kelto::platform::gtk::read_call_body(stream, limit, buffer));
      g_object_unref(stream);
      const std::size_t kept = std::min(size, limit + 1);
      ASSERT_EQ(buffer.size(), kept);
      EXPECT_TRUE(buffer.view() == std::string_view(text).substr(0, kept));
    }
  }
}

TEST(ReadCallBody, NoStreamIsAnEmptyBodyAndAFailingOneIsNoBody) {
  kelto::platform::CallBodyBuffer buffer;
  ASSERT_TRUE(buffer.assign("left over"));
  EXPECT_TRUE(kelto::platform::gtk::read_call_body(nullptr, 100, buffer));
  EXPECT_EQ(buffer.size(), 0u);
  const std::string text = "{}";
  GInputStream* stream = trickle(text, 1, /*broken=*/true);
  EXPECT_FALSE(kelto::platform::gtk::read_call_body(stream, 100, buffer));
  g_object_unref(stream);
}

}  // namespace
