#pragma once
// The IUnknown part of our own COM objects (the web view's callbacks, and the
// stand-in runtime's objects in the tests): reference counting and a
// QueryInterface that answers IUnknown and each implemented interface with
// its bases, each with the pointer cast to that interface.

#include <windows.h>

#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace tvq::platform::win32 {

template <class I>
bool answers_for(REFIID riid) {
  if (IsEqualIID(riid, I::iid)) return true;
  if constexpr (requires { I::base_type::iid; }) return answers_for<typename I::base_type>(riid);
  return false;
}

template <class Derived, class First, class... More>
class ComObject : public First, public More... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || answers_for<First>(riid)) {
      *out = static_cast<First*>(this);
    } else {
      ((*out == nullptr && answers_for<More>(riid) ? (*out = static_cast<More*>(this)) : nullptr), ...);
    }
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  ComObject() = default;
  ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// A callback interface (one Invoke of two arguments) around a function.
template <class Method>
struct InvokeArguments;
template <class I, class A, class B>
struct InvokeArguments<HRESULT (STDMETHODCALLTYPE I::*)(A, B)> {
  using First = A;
  using Second = B;
};

template <class I>
class Callback final : public ComObject<Callback<I>, I> {
  using Arguments = InvokeArguments<decltype(&I::Invoke)>;
  using First = typename Arguments::First;
  using Second = typename Arguments::Second;

 public:
  explicit Callback(std::function<HRESULT(First, Second)> invoke) : invoke_(std::move(invoke)) {}
  HRESULT STDMETHODCALLTYPE Invoke(First first, Second second) override { return invoke_(first, second); }

 private:
  friend class ComObject<Callback<I>, I>;
  ~Callback() = default;
  std::function<HRESULT(First, Second)> invoke_;
};

// A new callback with one reference, which the caller owns.
template <class I, class F>
I* make_callback(F invoke) {
  return new Callback<I>(std::move(invoke));
}

}  // namespace tvq::platform::win32
