// Owning and weak references to GObjects.
#pragma once

#include <glib-object.h>

#include <memory>

namespace zelk::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" result).
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Adds a reference of our own.
template <class T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object == nullptr ? nullptr : static_cast<T*>(g_object_ref(object)));
}

// A reference of our own that copies of the pointer share, for callables that must be copyable.
template <class T>
std::shared_ptr<T> share(T* object) {
  return std::shared_ptr<T>(object == nullptr ? nullptr : static_cast<T*>(g_object_ref(object)), GObjectUnref{});
}

// A reference that does not keep its object alive: get() gives a reference of our own while the
// object lives, null once it is gone. For callbacks that may run after the object.
template <class T>
class WeakRef {
 public:
  explicit WeakRef(T* object) { g_weak_ref_init(&ref_, object); }
  ~WeakRef() { g_weak_ref_clear(&ref_); }
  WeakRef(const WeakRef&) = delete;
  WeakRef& operator=(const WeakRef&) = delete;

  [[nodiscard]] GObjectPtr<T> get() { return adopt(static_cast<T*>(g_weak_ref_get(&ref_))); }

 private:
  GWeakRef ref_;
};

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace zelk::gtk
