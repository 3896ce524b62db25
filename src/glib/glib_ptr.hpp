#pragma once

// Owning handles for GLib values: errors, texts, object references, byte buffers and URIs, for
// every layer that calls GLib.

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace kelto::glib {

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
// An owned GError, e.g. `ErrorPtr error; f(..., out_error(error));`.
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Fills an ErrorPtr through a GError** out-parameter.
class OutError {
 public:
  explicit OutError(ErrorPtr& owner) : owner_(owner) {}
  ~OutError() { owner_.reset(raw_); }
  OutError(const OutError&) = delete;
  OutError& operator=(const OutError&) = delete;
  operator GError**() { return &raw_; }

 private:
  ErrorPtr& owner_;
  GError* raw_ = nullptr;
};
inline OutError out_error(ErrorPtr& owner) { return OutError(owner); }

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};
// An owned g_malloc'ed text.
using CharPtr = std::unique_ptr<char, GFree>;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// An owned GObject reference.
template <class T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GUriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, GUriUnref>;

}  // namespace kelto::glib
