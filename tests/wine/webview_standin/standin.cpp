// The stand-in web view control (standin.h says what it offers). The SDK's interfaces are used in
// their C form (CINTERFACE): each object is a struct whose first member points at a table of the
// interface's methods, as COM lays objects out. A table starts with every slot answering
// E_NOTIMPL through a stub that records which slot was called; the methods the backend uses are
// then filled in by name, each with the signature the SDK declares. A stub takes only the
// object: under the x64 calling convention the caller passes and removes the arguments, so a
// function may ignore the ones after its first.
//
// Everything runs on the thread that made the environment (the UI thread), as the control
// requires of its callers; completions arrive through a message-only window of that thread.
#define CINTERFACE
#define ZELK_STANDIN_BUILD
#include <windows.h>

#include <WebView2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "standin.h"

// The stubs and the shorter methods leave extra arguments alone because the caller removes them.
// In a 32-bit stdcall build the callee pops the arguments, so a one-argument stub in the slot of a
// longer method would return with a wrong stack pointer; the check stops such a build.
static_assert(sizeof(void*) == 8, "the stubs rely on the x64 calling convention");

namespace {

// ---- The record and the counts ------------------------------------------------------------------

std::string utf8(const wchar_t* text) {
  // A null text becomes a visible word, so a record line can tell an absent argument from an empty
  // one.
  if (text == nullptr) {
    return "(null)";
  }
  // The length leaves the terminator out, so the converted string carries no stray null at its
  // end. The first conversion, without a buffer, measures and the second fills: L"é" is one wide
  // character and needs 2 bytes. An empty text measures 0 and comes back as an empty string.
  const int length = static_cast<int>(wcslen(text));
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed > 0 ? needed : 0), '\0');
  if (needed > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), needed, nullptr, nullptr);
  }
  return out;
}

// Reads a variable, answering an empty string when it is unset, empty or too long for the buffer;
// callers cannot tell these apart and treat all three as not set.
std::wstring environment_text(const wchar_t* name) {
  wchar_t buffer[4096];
  // On success the call returns the length without the terminator; when the buffer is too small it
  // returns the size needed with it. A length below 4096 therefore means that the text is whole:
  // 4095 characters fit, while 4096 give back 4097 and are refused.
  const DWORD length = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
  return length > 0 && length < std::size(buffer) ? std::wstring(buffer, length) : std::wstring();
}

// Prints a 64-bit value for a record line, 255 as 0xFF. The longest result takes 2 + 16 characters
// and a terminator, 19 in all, so the buffer of 24 holds it.
std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

struct View;

// This is also the size of the table of interface ids in View::answers. Raising it means adding
// ids there, since an entry left out would be a null pointer that the comparison dereferences;
// View's own table type has to be of the same version.
constexpr int NEWEST_VIEW_VERSION = 24;

// The state shared by all objects and by the exported functions: what was called, what is to fail,
// what is alive. It has no lock, so it relies on everything running on one thread.
struct Standin {
  std::vector<std::string> calls;
  std::string handed_out;  // the line zelk_standin_call returned last
  // Maps the name of a step to the result it is to fail with. The transparent comparison
  // std::less<> lets failure_of look up a string_view without building a string first.
  std::map<std::string, HRESULT, std::less<>> failures;
  long objects = 0;
  // References that hold() took and let_go() has not yet given back. References taken just for the
  // length of an event's calls are not counted here.
  long handlers_held = 0;
  long handlers_outliving = 0;
  // Plain pointers without a reference: a view enters the list in its constructor and leaves it in
  // its destructor. The same holds for the controllers below.
  std::vector<View*> views;                     // alive, oldest first
  std::vector<struct Controller*> controllers;  // alive, oldest first
  HANDLE log = INVALID_HANDLE_VALUE;
  std::vector<std::wstring> scripted_events;  // raised after the first NavigateToString
  int view_version = NEWEST_VIEW_VERSION;     // the newest ICoreWebView2_N a view answers

  Standin() {
    if (const std::wstring path = environment_text(L"ZELK_STANDIN_LOG"); !path.empty()) {
      // Access for appending puts each write at the end of the file, and OPEN_ALWAYS keeps what an
      // earlier run left there. The sharing flags let another process read the log, or append to
      // it, while this one has it open.
      log = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (const std::wstring failure = environment_text(L"ZELK_STANDIN_FAIL"); !failure.empty()) {
      // The form is a step, an equals sign and the result in hexadecimal: controller=80004005
      // makes the step "controller" fail with 0x80004005. A text without an equals sign sets
      // nothing. The variable can name one step; zelk_standin_fail can add more.
      if (const auto equals = failure.find(L'='); equals != std::wstring::npos) {
        failures[utf8(failure.substr(0, equals).c_str())] =
            static_cast<HRESULT>(std::wcstoul(failure.c_str() + equals + 1, nullptr, 16));
      }
    }
    std::wstring events = environment_text(L"ZELK_STANDIN_EVENTS");
    // Splits the list at its bars. For "zoom 2|key 65", 13 characters long, the first bar is at 6
    // and gives "zoom 2"; the search goes on at 7, finds no bar, takes the size 13 as the end and
    // gives "key 65"; then 14 ends the loop. Because a position equal to the size is still taken,
    // a bar at the very end adds one empty event.
    for (std::size_t at = 0; !events.empty() && at <= events.size();) {
      const std::size_t bar = std::min(events.find(L'|', at), events.size());
      scripted_events.push_back(events.substr(at, bar - at));
      at = bar + 1;
    }
  }

  // Keeps one record on one line, whatever texts it carries. The backslash is escaped as well, so
  // that a reader can tell a real line break from the two characters backslash and n in a script.
  // The line break is put in the same buffer, so a record is written by a single call.
  void write_log(std::string_view line) const {
    if (log == INVALID_HANDLE_VALUE) {
      return;
    }
    std::string escaped;
    for (char c : line) {
      if (c == '\\') {
        escaped += "\\\\";
      } else if (c == '\n') {
        escaped += "\\n";
      } else if (c == '\r') {
        escaped += "\\r";
      } else {
        escaped += c;
      }
    }
    escaped += '\n';
    DWORD written = 0;
    WriteFile(log, escaped.data(), static_cast<DWORD>(escaped.size()), &written, nullptr);
  }
};

// Never destroyed: the process-exit line is written after the DLL's own destructors may have run.
Standin& standin() {
  // Built by the first call that needs it, which is also the one moment the environment variables
  // are read and the log is opened; changing them later has no effect.
  static Standin* const state = new Standin();
  return *state;
}

// Puts a line in the log and in the list that tests read through zelk_standin_call. The log comes
// first because the line is then moved into the list and could not be written any more.
void record(std::string line) {
  standin().write_log(line);
  standin().calls.push_back(std::move(line));
}

// Tells how a step is to end: S_OK unless a failure was set for that name. The names asked for are
// "CreateCoreWebView2EnvironmentWithOptions", "environment" and "controller". An entry is not used
// up by being read, so the step goes on failing until zelk_standin_reset clears it.
HRESULT failure_of(std::string_view step) {
  const auto& failures = standin().failures;
  const auto found = failures.find(step);
  return found == failures.end() ? S_OK : found->second;
}

// Counts itself among the stand-in's objects for as long as its owner lives.
struct Counted {
  Counted() { ++standin().objects; }
  ~Counted() { --standin().objects; }
  // A copy would be destroyed like any other object without having been counted, and would push
  // the count too low. As a member this also keeps the objects that hold it from being copied.
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
};

// A reference of the stand-in's own on one of the backend's handlers.
void hold(IUnknown* handler) {
  // In the C form a method is called through the table and gets the object as its first argument.
  // Each hold needs one let_go, or handlers_held never comes back to where it was.
  handler->lpVtbl->AddRef(handler);
  ++standin().handlers_held;
}
// Gives back one reference taken by hold. Release answers how many references are left, so
// anything but 0 means that somebody else still keeps the handler. With 0 the handler is gone, so
// a caller must not use it after this.
void let_go(IUnknown* handler) {
  --standin().handlers_held;
  if (handler->lpVtbl->Release(handler) != 0) {
    ++standin().handlers_outliving;
  }
}

// Copies a text into memory from CoTaskMemAlloc, which the receiver frees with CoTaskMemFree. The
// view need not end in a null, so room for one more character is taken and the terminator is
// written by hand. Null comes back when the allocation fails.
LPWSTR co_text(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) {
    std::memcpy(out, text.data(), text.size() * sizeof(wchar_t));
    out[text.size()] = L'\0';
  }
  return out;
}

// ---- The generic parts of an object ----------------------------------------------------------------

using Stub = HRESULT(STDMETHODCALLTYPE*)(void*);

// Each pair of type and slot makes a function of its own, which is how a stub that receives
// nothing but the object can name its slot. Slots count from 0 and the first three are IUnknown's,
// so "not implemented: View slot 3" means the first method after Release.
template <class Self, std::size_t Slot>
HRESULT STDMETHODCALLTYPE not_implemented(void* /*self*/) {
  record("not implemented: " + std::string(Self::NAME) + " slot " + std::to_string(Slot));
  return E_NOTIMPL;
}

// Makes one stub for each slot number in the sequence and copies their addresses over the table.
// This works because a table in the C form is nothing but function pointers, one after the other;
// the size check catches a sequence that does not cover the table exactly.
template <class Self, std::size_t... Slots>
typename Self::Vtbl stub_table(std::index_sequence<Slots...>) {
  const std::array<Stub, sizeof...(Slots)> stubs{&not_implemented<Self, Slots>...};
  static_assert(sizeof stubs == sizeof(typename Self::Vtbl));
  typename Self::Vtbl table;
  std::memcpy(&table, stubs.data(), sizeof table);
  return table;
}

// What every stand-in object starts with: the pointer to its interface's table (first, where COM
// looks for it), its references, and its place among the counted objects.
template <class Self, class InterfaceType, class VtblType>
struct Object {
  using Interface = InterfaceType;
  using Vtbl = VtblType;
  using Base = Object;

  // All objects of a type share one table. The pointer has to stay the first member, since COM
  // callers read it at the object's address; a virtual function in Object would put the compiler's
  // own table pointer in front of it.
  const Vtbl* lpVtbl = Self::table();
  // The first reference belongs to whoever wrote new. That code either hands it on, as
  // create_context_menu_item does, or gives it back with Release when it is done.
  ULONG references = 1;
  Counted counted;

  // The object's address is the interface pointer. This holds while Object is laid out as COM
  // expects, and self_of relies on it for the way back.
  Interface* com() { return reinterpret_cast<Interface*>(this); }
  // What an event's handlers get: the object as the interface their Invoke takes.
  Interface* event_arguments() { return com(); }
};

// Turns an interface pointer back into the object: first to the Object base that sits at that
// address, then down to the type itself. Nothing is checked, so the pointer must come from com()
// of an object of just this type.
template <class Self>
Self* self_of(typename Self::Interface* raw) {
  return static_cast<Self*>(reinterpret_cast<typename Self::Base*>(raw));
}

// The interface's table: IUnknown, then E_NOTIMPL in every other slot until the object fills it.
template <class Self>
typename Self::Vtbl base_table() {
  using Vtbl = typename Self::Vtbl;
  static_assert(sizeof(Vtbl) % sizeof(void*) == 0);
  Vtbl table = stub_table<Self>(std::make_index_sequence<sizeof(Vtbl) / sizeof(void*)>{});
  // One pointer serves all versions of an interface: a newer version's table begins with the slots
  // of the older ones, so answering an older id takes no second object. A successful answer adds a
  // reference for the caller; a refused one sets the result to null.
  table.QueryInterface = [](typename Self::Interface* raw, REFIID iid, void** out) -> HRESULT {
    if (out == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || Self::answers(iid)) {
      *out = raw;
      ++self_of<Self>(raw)->references;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  };
  // A plain increment is enough while all callers are on one thread.
  table.AddRef = [](typename Self::Interface* raw) -> ULONG { return ++self_of<Self>(raw)->references; };
  table.Release = [](typename Self::Interface* raw) -> ULONG {
    Self* self = self_of<Self>(raw);
    const ULONG left = --self->references;
    // The object is deleted as its own type, so the right destructor runs without being virtual.
    // The count was copied into a local before, because the member no longer exists when it is
    // returned.
    if (left == 0) {
      delete self;
    }
    return left;
  };
  return table;
}

// Takes addresses because references cannot be put into an initializer list; the ids themselves
// are compared by value.
bool any_of(REFIID iid, std::initializer_list<const IID*> iids) {
  for (const IID* candidate : iids) {
    if (IsEqualIID(iid, *candidate)) {
      return true;
    }
  }
  return false;
}

// Hands a reference to an [out] argument.
template <class Self, class Out>
HRESULT give(Self* self, Out** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  // The caller owns this reference and has to release it. The cast that follows is not checked by
  // the compiler, so the requested type must be the object's interface or an earlier version of
  // it.
  ++self->references;
  *out = reinterpret_cast<Out*>(self->com());
  return S_OK;
}

// A method's name as a template argument, so that a method made from a template records it.
template <std::size_t N>
struct Call {
  // N counts the terminator too, so the copied text can be used as an ordinary C string.
  char text[N];
  constexpr Call(const char (&name)[N]) { std::copy_n(name, N, text); }  // NOLINT: implicit on purpose
};

// The type of the member decides the type of the accessor's argument. A UINT64 member, for
// example, gives a getter taking UINT64*, which is what the slot get_NavigationId wants; a member
// of another type fails to compile when the slot is filled.
template <class Self, auto Member>
using MemberType = std::remove_cvref_t<decltype(std::declval<Self&>().*Member)>;

// A property's getter and setter over a member of the object, each recording its call (a setter
// with its value).
template <class Self, auto Member, Call Name>
HRESULT STDMETHODCALLTYPE get(typename Self::Interface* raw, MemberType<Self, Member>* out) {
  // Recorded before the pointer is checked, so a refused call shows in the record as well.
  record(Name.text);
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = self_of<Self>(raw)->*Member;
  return S_OK;
}
template <class Self, auto Member, Call Name>
HRESULT STDMETHODCALLTYPE put(typename Self::Interface* raw, MemberType<Self, Member> value) {
  // Going through long long lets one template print flags, integers and enum values. It cannot
  // print a structure and would cut a fraction, so the controller's bounds and zoom factor have
  // setters of their own.
  record(std::string(Name.text) + "(" + std::to_string(static_cast<long long>(value)) + ")");
  self_of<Self>(raw)->*Member = value;
  return S_OK;
}
// A text property, handed out as the control hands texts out (CoTaskMemAlloc).
template <class Self, auto Member, Call Name>
HRESULT STDMETHODCALLTYPE get_text(typename Self::Interface* raw, LPWSTR* out) {
  record(Name.text);
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = co_text(self_of<Self>(raw)->*Member);
  return S_OK;
}

// The handlers added for one event of an object other than the view, each held until removed.
struct HandlerList {
  // Token and handler in the order they were added, which is also the order they are called in.
  // Each entry stands for one reference taken by hold.
  std::vector<std::pair<std::int64_t, IUnknown*>> added;
  // Starts at 1 and is not reused after a removal, so an old token cannot remove a handler that
  // was added later.
  std::int64_t next_token = 1;

  HRESULT add(std::string_view what, IUnknown* handler, EventRegistrationToken* token) {
    record(std::string(what));
    if (handler == nullptr || token == nullptr) {
      return E_POINTER;
    }
    // Nothing looks for a handler already in the list: the same one added twice gets two tokens
    // and two references, is called twice and has to be removed twice.
    hold(handler);
    token->value = next_token++;
    added.emplace_back(token->value, handler);
    return S_OK;
  }
  HRESULT remove(std::string_view what, EventRegistrationToken token) {
    record(std::string(what));
    for (auto it = added.begin(); it != added.end(); ++it) {
      if (it->first == token.value) {
        // The entry leaves the list before the reference is given back. The release may destroy
        // the handler and run the backend's code, which then finds the list without it.
        IUnknown* handler = it->second;
        added.erase(it);
        let_go(handler);
        return S_OK;
      }
    }
    // A token that is not in the list changes nothing, so removing a handler for the second time
    // is answered with this error.
    return E_INVALIDARG;
  }
  // Calls each handler's Invoke(sender, args); the first failure comes back.
  template <class Handler, class Sender, class Args>
  HRESULT raise(Sender* sender, Args* args) {
    // The handlers are copied out with a reference on each before the first call, because a
    // handler may add or remove others and so change the list under the loop. One removed by an
    // earlier handler is still called this time, and one added meanwhile has to wait for the next
    // event. These references bypass hold, so handlers_held does not move.
    std::vector<IUnknown*> called;
    for (const auto& [token, handler] : added) {
      handler->lpVtbl->AddRef(handler);
      called.push_back(handler);
    }
    HRESULT first_failure = S_OK;
    for (IUnknown* unknown : called) {
      auto* handler = reinterpret_cast<Handler*>(unknown);
      const HRESULT result = handler->lpVtbl->Invoke(handler, sender, args);
      // A failure does not stop the loop; the handlers after it are still called, and later
      // failures do not replace the first.
      if (FAILED(result) && SUCCEEDED(first_failure)) {
        first_failure = result;
      }
      unknown->lpVtbl->Release(unknown);
    }
    return first_failure;
  }
  // What an object that goes records about the handlers nobody removed (they stay held).
  void report_left(std::string_view owner, std::string_view event) const {
    if (!added.empty()) {
      record(std::string(owner) + " went with " + std::to_string(added.size()) + " " + std::string(event) +
             " handler(s) still added");
    }
  }
};

// ---- The posted completions --------------------------------------------------------------------------

constexpr UINT WM_STANDIN_TASK = WM_APP + 0x5a;
constexpr wchar_t POSTER_CLASS[] = L"zelk-standin-poster";

// A task travels as a pointer in the message's lparam, and the procedure owns it from here on: it
// is freed after running, together with what it captured. The task may release the last reference
// on the environment and so destroy this very window; after the call nothing but the local task is
// touched.
LRESULT CALLBACK poster_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_STANDIN_TASK) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND make_poster() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = poster_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = POSTER_CLASS;
  // The result is not looked at, because from the second environment on the class exists already.
  // The call then fails and the window is created from the class registered before.
  RegisterClassExW(&window_class);
  // HWND_MESSAGE makes a window that is never shown and gets no broadcast messages; it just
  // receives what is posted to it.
  return CreateWindowExW(0, POSTER_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                         nullptr);
}

// Runs a task later, from the message loop of the thread that owns the window, so a completion
// cannot arrive before the call that asked for it has returned. The thread has to dispatch
// messages, or the task stays in the queue.
void post(HWND poster, std::function<void()> task) {
  auto owned = std::make_unique<std::function<void()>>(std::move(task));
  // Once posted, the task belongs to the message, and the window procedure or the environment's
  // destructor frees it. If posting fails it stays with this function, which frees it without
  // running it.
  if (PostMessageW(poster, WM_STANDIN_TASK, 0, reinterpret_cast<LPARAM>(owned.get()))) {
    owned.release();
  }
}

// ---- Settings ---------------------------------------------------------------------------------------

struct Settings : Object<Settings, ICoreWebView2Settings6, ICoreWebView2Settings6Vtbl> {
  static constexpr char NAME[] = "Settings";
  // The object has the table of the sixth version and answers to the five before it as well.
  static bool answers(REFIID iid) {
    return any_of(iid, {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                        &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6});
  }
  static const Vtbl* table();

  // The three switches are stored and read back, nothing more. Raising a web message, for
  // instance, does not ask whether messages are enabled; a test learns what the backend chose from
  // the recorded setter calls.
  BOOL dev_tools = TRUE;
  BOOL web_message = TRUE;
  BOOL swipe = TRUE;
};

// The pattern of all the types below: the table is built once, on first use, from base_table, and
// the supported methods are then put in by name. A slot not named here keeps its stub, so an
// unexpected call shows in the record instead of crashing.
const Settings::Vtbl* Settings::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<Settings>();
    t.put_AreDevToolsEnabled = &put<Settings, &Settings::dev_tools, "Settings.put_AreDevToolsEnabled">;
    t.get_AreDevToolsEnabled = &get<Settings, &Settings::dev_tools, "Settings.get_AreDevToolsEnabled">;
    t.put_IsWebMessageEnabled = &put<Settings, &Settings::web_message, "Settings.put_IsWebMessageEnabled">;
    t.get_IsWebMessageEnabled = &get<Settings, &Settings::web_message, "Settings.get_IsWebMessageEnabled">;
    t.put_IsSwipeNavigationEnabled = &put<Settings, &Settings::swipe, "Settings.put_IsSwipeNavigationEnabled">;
    t.get_IsSwipeNavigationEnabled = &get<Settings, &Settings::swipe, "Settings.get_IsSwipeNavigationEnabled">;
    return t;
  }();
  return &table;
}

// ---- The view ---------------------------------------------------------------------------------------

enum Event : std::size_t {
  // The values index both EVENT_NAMES and the view's lists of handlers, so a new event goes before
  // EVENT_COUNT and its name to the same place in EVENT_NAMES.
  NAVIGATION_STARTING,
  NEW_WINDOW_REQUESTED,
  PERMISSION_REQUESTED,
  WEB_MESSAGE_RECEIVED,
  PROCESS_FAILED,
  BASIC_AUTHENTICATION_REQUESTED,
  DOCUMENT_TITLE_CHANGED,
  NAVIGATION_COMPLETED,
  CONTEXT_MENU_REQUESTED,
  CONTENT_LOADING,
  NOTIFICATION_RECEIVED,
  DOWNLOAD_STARTING,
  EVENT_COUNT,
};
// The names build record lines such as "View.add_NavigationStarting". A name missing at the end
// would leave a null pointer in the array without any error from the compiler.
constexpr const char* EVENT_NAMES[EVENT_COUNT] = {
    "NavigationStarting",   "NewWindowRequested",   "PermissionRequested",
    "WebMessageReceived",   "ProcessFailed",        "BasicAuthenticationRequested",
    "DocumentTitleChanged", "NavigationCompleted",  "ContextMenuRequested",
    "ContentLoading",       "NotificationReceived", "DownloadStarting",
};

// An event's arguments as the handlers get them: the object's interface, or none at all.
template <class Args>
auto* arguments_of(Args* args) {
  return args->event_arguments();
}
// For an event that carries no arguments, such as a changed title. The template cannot take a bare
// nullptr, as it has no pointer type to deduce from, so this overload steps in.
inline IUnknown* arguments_of(std::nullptr_t) { return nullptr; }

// One added handler of a view; its reference was taken by hold and is given back when the token is
// removed.
struct Registration {
  std::int64_t token;
  IUnknown* handler;
};

// What the methods that refuse a closed control answer. The flag behind it is View::closed, which
// the controller's methods look at too.
constexpr HRESULT CLOSED = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Declared ahead because NavigateToString starts the scripted events, while their code needs the
// functions that raise events on a view.
void raise_scripted_events(HWND poster);

// A view is made by its controller and holds a reference on the environment. It is open at first
// and can be closed by the controller's Close or by the end of the browser process; nothing opens
// it again. The object itself lives on until the last reference goes, so calls on a closed view
// still find it.
struct View : Object<View, ICoreWebView2_24, ICoreWebView2_24Vtbl> {
  static constexpr char NAME[] = "View";
  // Up to the version the side door sets: an older runtime has no newer interface.
  static bool answers(REFIID iid) {
    // The place in the array is the version less one, so the order matters.
    static const IID* const versions[NEWEST_VIEW_VERSION] = {
        &IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,  &IID_ICoreWebView2_4,
        &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,  &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,
        &IID_ICoreWebView2_9,  &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
        &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16,
        &IID_ICoreWebView2_17, &IID_ICoreWebView2_18, &IID_ICoreWebView2_19, &IID_ICoreWebView2_20,
        &IID_ICoreWebView2_21, &IID_ICoreWebView2_22, &IID_ICoreWebView2_23, &IID_ICoreWebView2_24};
    // With the version set to 3, the ids of ICoreWebView2 to ICoreWebView2_3 are answered and
    // newer ones refused. The second bound keeps a number above 24 from running past the array,
    // and 0 leaves nothing but IUnknown. The number is read at each query, so a change applies to
    // views that already exist.
    for (int version = 0; version < standin().view_version && version < NEWEST_VIEW_VERSION; ++version) {
      if (IsEqualIID(iid, *versions[version])) {
        return true;
      }
    }
    return false;
  }
  static const Vtbl* table();

  View(HWND poster_window, ICoreWebView2Environment* made_by) : poster(poster_window), environment(made_by) {
    // The environment owns the window that completions are posted to, so this reference also keeps
    // the poster valid for as long as the view lives.
    environment->lpVtbl->AddRef(environment);
    standin().views.push_back(this);
  }
  ~View() {
    // Taken off the list first, so that nothing the releases below set off can find a view that is
    // on its way out.
    std::erase(standin().views, this);
    settings->lpVtbl->Release(settings->com());
    environment->lpVtbl->Release(environment);
    for (std::size_t event = 0; event < EVENT_COUNT; ++event) {
      if (!handlers[event].empty()) {
        // Kept, and counted as held: the backend should have removed them.
        record("View went with " + std::to_string(handlers[event].size()) + " " + EVENT_NAMES[event] +
               " handler(s) still added");
      }
    }
  }
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // The view as the sender of its events.
  ICoreWebView2* sender() { return reinterpret_cast<ICoreWebView2*>(com()); }

  template <class Handler>
  HRESULT add(Event event, Handler* handler, EventRegistrationToken* token) {
    // The line is made from the event's name, so all the add methods share this code and still
    // leave distinct records. It is written before the arguments are checked.
    record(std::string("View.add_") + EVENT_NAMES[event]);
    if (handler == nullptr || token == nullptr) {
      return E_POINTER;
    }
    // An interface in the C form starts with IUnknown's three slots, so the handler can be kept
    // and released without knowing its type; raise casts it back.
    auto* unknown = reinterpret_cast<IUnknown*>(handler);
    hold(unknown);
    // One counter serves all events of the view. A token handed out for one event therefore
    // matches nothing in the list of another.
    token->value = next_token++;
    handlers[event].push_back({token->value, unknown});
    return S_OK;
  }
  HRESULT remove(Event event, EventRegistrationToken token) {
    record(std::string("View.remove_") + EVENT_NAMES[event]);
    auto& list = handlers[event];
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->token == token.value) {
        // Copied out because the erase ends the iterator's life; the reference is given back last,
        // when the list no longer has the entry.
        IUnknown* handler = it->handler;
        list.erase(it);
        let_go(handler);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }

  // Calls every handler of `event` as the control does; the first failure comes back.
  template <class Handler, class Args>
  HRESULT raise(Event event, Args args) {
    // As in HandlerList::raise, the calls go over a copy that holds its own references, so
    // handlers may add and remove during the event.
    std::vector<IUnknown*> called;
    for (const auto& registration : handlers[event]) {
      registration.handler->lpVtbl->AddRef(registration.handler);
      called.push_back(registration.handler);
    }
    // The view and the arguments stay alive through the calls, whatever the handlers do.
    ++references;
    HRESULT first_failure = S_OK;
    for (IUnknown* unknown : called) {
      auto* handler = reinterpret_cast<Handler*>(unknown);
      const HRESULT result = handler->lpVtbl->Invoke(handler, sender(), arguments_of(args));
      if (FAILED(result) && SUCCEEDED(first_failure)) {
        first_failure = result;
      }
      unknown->lpVtbl->Release(unknown);
    }
    // Gives back the reference that kept the view alive through the calls. If the handlers dropped
    // all others, this deletes the view, so just the local result may be used afterwards.
    table()->Release(com());
    return first_failure;
  }

  // Not owned: the window belongs to the environment, which the view keeps alive.
  HWND poster;
  ICoreWebView2Environment* environment;
  // Made together with the view and released by its destructor. Somebody who got it from
  // get_Settings has a reference of their own and can keep it longer.
  Settings* settings = new Settings();
  // The address get_Source answers. It changes with Navigate and NavigateToString, and when the
  // side door commits a navigation or tells that content is loading.
  std::wstring source = L"about:blank";
  std::wstring title;
  bool closed = false;
  // One list for each event, indexed by the Event values.
  std::vector<Registration> handlers[EVENT_COUNT];
  std::int64_t next_token = 1;
  // The navigations started and not yet completed, by id, with the address of their last hop.
  std::map<UINT64, std::wstring> navigations;
  // Ids start at 1, which leaves 0 free for other meanings: no redirect in navigation_starting,
  // and the newest navigation when one completes. The newest started is the one just below this
  // number.
  UINT64 next_navigation = 1;
};

View* view_of(ICoreWebView2_24* raw) { return self_of<View>(raw); }

// Declared ahead for ExecuteScriptWithResult, as the result object it completes with is defined
// further down.
void complete_script_with_result(HWND poster, ICoreWebView2ExecuteScriptWithResultCompletedHandler* handler);

// The lambdas capture nothing, so they convert to the plain function pointers the slots hold. That
// they need not name a calling convention is again due to x64, which has one for both kinds of
// function.
const View::Vtbl* View::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<View>();
    t.get_Settings = [](Interface* raw, ICoreWebView2Settings** out) -> HRESULT {
      record("View.get_Settings");
      return give(view_of(raw)->settings, out);
    };
    t.get_Source = [](Interface* raw, LPWSTR* out) -> HRESULT {
      record("View.get_Source");
      *out = nullptr;
      // A closed view answers an error and leaves null in the result. An open one hands out a copy
      // that the caller has to free.
      if (view_of(raw)->closed) {
        return CLOSED;
      }
      *out = co_text(view_of(raw)->source);
      return S_OK;
    };
    t.get_DocumentTitle = [](Interface* raw, LPWSTR* out) -> HRESULT {
      record("View.get_DocumentTitle");
      *out = nullptr;
      if (view_of(raw)->closed) {
        return CLOSED;
      }
      *out = co_text(view_of(raw)->title);
      return S_OK;
    };
    // Takes the address over at once, but raises no event and registers no navigation. A test that
    // wants the course of a navigation plays it through the side door with
    // zelk_standin_navigation_starting and the functions that complete it.
    t.Navigate = [](Interface* raw, LPCWSTR uri) -> HRESULT {
      record("View.Navigate(" + utf8(uri) + ")");
      if (view_of(raw)->closed) {
        return CLOSED;
      }
      view_of(raw)->source = uri;
      return S_OK;
    };
    // The document goes into the record and is not kept; the view's address becomes about:blank.
    t.NavigateToString = [](Interface* raw, LPCWSTR html) -> HRESULT {
      record("View.NavigateToString(" + utf8(html) + ")");
      View* view = view_of(raw);
      if (view->closed) {
        return CLOSED;
      }
      view->source = L"about:blank";
      // The first call posts the scripted events of the whole run, which are raised once this
      // method has returned and the message loop goes on. Later calls find none left.
      raise_scripted_events(view->poster);
      return S_OK;
    };
    t.Reload = [](Interface* raw) -> HRESULT {
      record("View.Reload");
      return view_of(raw)->closed ? CLOSED : S_OK;
    };
    t.AddScriptToExecuteOnDocumentCreated =
        [](Interface* raw, LPCWSTR script,
           ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) -> HRESULT {
      record("View.AddScriptToExecuteOnDocumentCreated(" + utf8(script) + ")");
      // The handler is neither held nor called, and the extra line makes that visible: a backend
      // waiting for this completion would wait for ever, and the record tells why.
      if (handler != nullptr) {
        record("View.AddScriptToExecuteOnDocumentCreated: a completion handler, which the stand-in never calls");
      }
      return view_of(raw)->closed ? CLOSED : S_OK;
    };
    t.ExecuteScript = [](Interface* raw, LPCWSTR script,
                         ICoreWebView2ExecuteScriptCompletedHandler* handler) -> HRESULT {
      record("View.ExecuteScript(" + utf8(script) + ")");
      if (handler != nullptr) {
        record("View.ExecuteScript: a completion handler, which the stand-in never calls");
      }
      return view_of(raw)->closed ? CLOSED : S_OK;
    };
    t.ExecuteScriptWithResult = [](Interface* raw, LPCWSTR script,
                                   ICoreWebView2ExecuteScriptWithResultCompletedHandler* handler) -> HRESULT {
      record("View.ExecuteScriptWithResult(" + utf8(script) + ")");
      // Here the handler is required, unlike in ExecuteScript, because this method does complete.
      if (handler == nullptr) {
        return E_POINTER;
      }
      if (view_of(raw)->closed) {
        return CLOSED;
      }
      complete_script_with_result(view_of(raw)->poster, handler);
      return S_OK;
    };
    t.get_Environment = [](Interface* raw, ICoreWebView2Environment** out) -> HRESULT {
      record("View.get_Environment");
      if (out == nullptr) {
        return E_POINTER;
      }
      *out = view_of(raw)->environment;
      (*out)->lpVtbl->AddRef(*out);
      return S_OK;
    };
    // From here on the methods come in pairs that merely choose the event. Both of a pair must
    // name the same one, or the removal would search the wrong list and answer E_INVALIDARG while
    // the handler stayed added.
    t.add_ContextMenuRequested = [](Interface* raw, ICoreWebView2ContextMenuRequestedEventHandler* handler,
                                    EventRegistrationToken* token) -> HRESULT {
      return view_of(raw)->add(CONTEXT_MENU_REQUESTED, handler, token);
    };
    t.remove_ContextMenuRequested = [](Interface* raw, EventRegistrationToken token) -> HRESULT {
      return view_of(raw)->remove(CONTEXT_MENU_REQUESTED, token);
    };
    t.add_NavigationStarting = [](Interface* raw, ICoreWebView2NavigationStartingEventHandler* handler,
                                  EventRegistrationToken* token) -> HRESULT {
      return view_of(raw)->add(NAVIGATION_STARTING, handler, token);
    };
    t.remove_NavigationStarting = [](Interface* raw, EventRegistrationToken token) -> HRESULT {
      return view_of(raw)->remove(NAVIGATION_STARTING, token);
    };
    t.add_NewWindowRequested = [](Interface* raw, ICoreWebView2NewWindowRequestedEventHandler* handler,
                                  EventRegistrationToken* token) -> HRESULT {
      return view_of(raw)->add(NEW_WINDOW_REQUESTED, handler, token);
    };
    t.remove_NewWindowRequested = [](Interface* raw, EventRegistrationToken token) -> HRESULT {
      return view_of(raw)->remove(NEW_WINDOW_REQUESTED, token);
    };
    t.add_PermissionRequested = [](Interface* raw, ICoreWebView2PermissionRequestedEventHandler* handler,
                                   EventRegistrationToken* token) -> HRESULT {
      return view_of(raw)->add(PERMISSION_REQUESTED, handler, token);
    };
    t.remove_PermissionRequested = [](Interface* raw, EventRegistrationToken token) -> HRESULT {
      return view_of(raw)->remove(PERMISSION_REQUESTED, token);
    };
    t.add_WebMessageReceived = [](Interface* raw, ICoreWebView2WebMessageReceivedEventHandler* handler,
                                  EventRegistrationToken* token) -> HRESULT {
      return view_of(raw)->add(WEB_MESSAGE_RECEIVED, handler, token);
    };
    t.remove_WebMessageReceived = [](Interface* raw, EventRegistrationToken token) -> HRESULT {
      return view_of(raw)->remove(WEB_MESSAGE_RECEIVED, token);
    };
    t.add_ProcessFailed = [](Interface* raw, ICoreWebView2ProcessFailedEventHandler* handler,
                             EventRegistrationToken* token) -> HRESULT {
      return view_of(raw)->add(PROCESS_FAILED, handler, token);
    };
    t.remove_ProcessFailed = [](Interface* raw, EventRegistrationToken token) -> HRESULT {
      return view_of(raw)->remove(PROCESS_FAILED, token);
    };
    t.add_BasicAuthenticationRequested = [](Interface* raw,
                                            ICoreWebView2BasicAuthenticationRequestedEventHandler* handler,
                                            EventRegistrationToken* token) -> HRESULT {
      return view_of(raw)->add(BASIC_AUTHENTICATION_REQUESTED, handler, token);
    };
    t.remove_BasicAuthenticationRequested = [](Interface* raw, EventRegistrationToken token) -> HRESULT {
      return view_of(raw)->remove(BASIC_AUTHENTICATION_REQUESTED, token);
    };
    t.add_DocumentTitleChanged = [](Interface* raw, ICoreWebView2DocumentTitleChangedEventHandler* handler,
                                    EventRegistrationToken* token) -> HRESULT {
      return view_of(raw)->add(DOCUMENT_TITLE_CHANGED, handler, token);
    };
    t.remove_DocumentTitleChanged = [](Interface* raw, EventRegistrationToken token) -> HRESULT {
      return view_of(raw)->remove(DOCUMENT_TITLE_CHANGED, token);
    };
    t.add_NavigationCompleted = [](Interface* raw, ICoreWebView2NavigationCompletedEventHandler* handler,
                                   EventRegistrationToken* token) -> HRESULT {
      return view_of(raw)->add(NAVIGATION_COMPLETED, handler, token);
    };
    t.remove_NavigationCompleted = [](Interface* raw, EventRegistrationToken token) -> HRESULT {
      return view_of(raw)->remove(NAVIGATION_COMPLETED, token);
    };
    t.add_ContentLoading = [](Interface* raw, ICoreWebView2ContentLoadingEventHandler* handler,
                              EventRegistrationToken* token) -> HRESULT {
      return view_of(raw)->add(CONTENT_LOADING, handler, token);
    };
    t.remove_ContentLoading = [](Interface* raw, EventRegistrationToken token) -> HRESULT {
      return view_of(raw)->remove(CONTENT_LOADING, token);
    };
    t.add_NotificationReceived = [](Interface* raw, ICoreWebView2NotificationReceivedEventHandler* handler,
                                    EventRegistrationToken* token) -> HRESULT {
      return view_of(raw)->add(NOTIFICATION_RECEIVED, handler, token);
    };
    t.remove_NotificationReceived = [](Interface* raw, EventRegistrationToken token) -> HRESULT {
      return view_of(raw)->remove(NOTIFICATION_RECEIVED, token);
    };
    t.add_DownloadStarting = [](Interface* raw, ICoreWebView2DownloadStartingEventHandler* handler,
                                EventRegistrationToken* token) -> HRESULT {
      return view_of(raw)->add(DOWNLOAD_STARTING, handler, token);
    };
    t.remove_DownloadStarting = [](Interface* raw, EventRegistrationToken token) -> HRESULT {
      return view_of(raw)->remove(DOWNLOAD_STARTING, token);
    };
    return t;
  }();
  return &table;
}

// The newest view that is still open: the one the control's events come from.
View* open_view() {
  const auto& views = standin().views;
  // The list is oldest first, so it is walked from its end: with A, B and C alive and C closed, B
  // comes back. Null means that no view is open, which the functions that raise events answer with
  // ERROR_NOT_FOUND. The pointer carries no reference.
  for (auto it = views.rbegin(); it != views.rend(); ++it) {
    if (!(*it)->closed) {
      return *it;
    }
  }
  return nullptr;
}

// ---- The controller ---------------------------------------------------------------------------------

struct Controller : Object<Controller, ICoreWebView2Controller, ICoreWebView2ControllerVtbl> {
  static constexpr char NAME[] = "Controller";
  static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2Controller); }
  static const Vtbl* table();

  // The view starts with one reference, which is the controller's. Holding one on the environment
  // is left to the view, which lives at least as long as the controller.
  Controller(HWND parent_window, HWND poster, ICoreWebView2Environment* environment)
      : parent(parent_window), view(new View(poster, environment)) {
    standin().controllers.push_back(this);
  }
  ~Controller() {
    // As with the view, off the list first. Handlers nobody removed are reported and stay held, so
    // they still show in the count at the end.
    std::erase(standin().controllers, this);
    accelerator_key_pressed.report_left("Controller", "AcceleratorKeyPressed");
    zoom_factor_changed.report_left("Controller", "ZoomFactorChanged");
    // The view goes with its controller unless somebody else still holds a reference on it.
    view->lpVtbl->Release(view->com());
  }
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // The zoom factor changes, by the program or as the user zooms with the control's own keys;
  // the handlers hear of a change only.
  HRESULT zoom_to(double factor) {
    // An exact comparison: setting the factor it already has raises no event. A handler that
    // answers a change by setting the same factor again therefore does not start an endless round.
    if (factor == zoom) {
      return S_OK;
    }
    // Stored before the handlers run, because the event carries no arguments and they have to ask
    // get_ZoomFactor for the new value.
    zoom = factor;
    return zoom_factor_changed.raise<ICoreWebView2ZoomFactorChangedEventHandler>(com(),
                                                                                 static_cast<IUnknown*>(nullptr));
  }

  HWND parent;
  View* view;
  RECT bounds{};
  // A new controller is hidden until the program shows it; the flag is stored and read back and
  // affects nothing else.
  BOOL visible = FALSE;
  double zoom = 1.0;
  HandlerList accelerator_key_pressed;
  HandlerList zoom_factor_changed;
  bool closed() const { return view->closed; }  // the two close together
};

Controller* controller_of(ICoreWebView2Controller* raw) { return self_of<Controller>(raw); }

const Controller::Vtbl* Controller::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<Controller>();
    // Written by hand because the put template cannot print a rectangle. The bounds are stored
    // even when the control is closed; the result tells of the refusal.
    t.put_Bounds = [](Interface* raw, RECT bounds) -> HRESULT {
      record("Controller.put_Bounds(" + std::to_string(bounds.left) + "," + std::to_string(bounds.top) + "," +
             std::to_string(bounds.right) + "," + std::to_string(bounds.bottom) + ")");
      controller_of(raw)->bounds = bounds;
      return controller_of(raw)->closed() ? CLOSED : S_OK;
    };
    t.get_Bounds = &get<Controller, &Controller::bounds, "Controller.get_Bounds">;
    t.put_IsVisible = [](Interface* raw, BOOL visible) -> HRESULT {
      // A closed control refuses, as put_Bounds does.
      const HRESULT set = put<Controller, &Controller::visible, "Controller.put_IsVisible">(raw, visible);
      return controller_of(raw)->closed() ? CLOSED : set;
    };
    t.get_IsVisible = &get<Controller, &Controller::visible, "Controller.get_IsVisible">;
    t.MoveFocus = [](Interface* raw, COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
      record("Controller.MoveFocus(" + std::to_string(static_cast<int>(reason)) + ")");
      return controller_of(raw)->closed() ? CLOSED : S_OK;
    };
    t.NotifyParentWindowPositionChanged = [](Interface* raw) -> HRESULT {
      record("Controller.NotifyParentWindowPositionChanged");
      return controller_of(raw)->closed() ? CLOSED : S_OK;
    };
    t.get_ParentWindow = &get<Controller, &Controller::parent, "Controller.get_ParentWindow">;
    // Marks the view closed, and with it the controller, since both read the same flag. Nothing is
    // released here, so both objects go on answering until their references are gone. Closing
    // twice does no harm and succeeds both times.
    t.Close = [](Interface* raw) -> HRESULT {
      record("Controller.Close");
      controller_of(raw)->view->closed = true;
      return S_OK;
    };
    // Hands out the view even after Close, so the backend can still reach it to remove its
    // handlers, which a closed view also allows.
    t.get_CoreWebView2 = [](Interface* raw, ICoreWebView2** out) -> HRESULT {
      record("Controller.get_CoreWebView2");
      return give(controller_of(raw)->view, out);
    };
    t.get_ZoomFactor = &get<Controller, &Controller::zoom, "Controller.get_ZoomFactor">;
    t.put_ZoomFactor = [](Interface* raw, double factor) -> HRESULT {
      char text[32];
      // Printed with %g, so a factor of 1.25 is recorded as 1.25, where the put template would
      // show 1.
      std::snprintf(text, sizeof text, "%g", factor);
      record(std::string("Controller.put_ZoomFactor(") + text + ")");
      // Unlike the bounds, the factor of a closed controller is left unchanged.
      if (controller_of(raw)->closed()) {
        return CLOSED;
      }
      return controller_of(raw)->zoom_to(factor);
    };
    t.add_ZoomFactorChanged = [](Interface* raw, ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                 EventRegistrationToken* token) -> HRESULT {
      return controller_of(raw)->zoom_factor_changed.add("Controller.add_ZoomFactorChanged",
                                                         reinterpret_cast<IUnknown*>(handler), token);
    };
    t.remove_ZoomFactorChanged = [](Interface* raw, EventRegistrationToken token) -> HRESULT {
      return controller_of(raw)->zoom_factor_changed.remove("Controller.remove_ZoomFactorChanged", token);
    };
    t.add_AcceleratorKeyPressed = [](Interface* raw, ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                     EventRegistrationToken* token) -> HRESULT {
      return controller_of(raw)->accelerator_key_pressed.add("Controller.add_AcceleratorKeyPressed",
                                                             reinterpret_cast<IUnknown*>(handler), token);
    };
    t.remove_AcceleratorKeyPressed = [](Interface* raw, EventRegistrationToken token) -> HRESULT {
      return controller_of(raw)->accelerator_key_pressed.remove("Controller.remove_AcceleratorKeyPressed", token);
    };
    return t;
  }();
  return &table;
}

// ---- The environment --------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE create_context_menu_item(ICoreWebView2Environment9* environment, LPCWSTR label, IStream* icon,
                                                   COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind,
                                                   ICoreWebView2ContextMenuItem** out);

struct Environment : Object<Environment, ICoreWebView2Environment9, ICoreWebView2Environment9Vtbl> {
  static constexpr char NAME[] = "Environment";
  static bool answers(REFIID iid) {
    return any_of(iid,
                  {&IID_ICoreWebView2Environment, &IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
                   &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5, &IID_ICoreWebView2Environment6,
                   &IID_ICoreWebView2Environment7, &IID_ICoreWebView2Environment8, &IID_ICoreWebView2Environment9});
  }
  // The completion handler's Invoke takes the first version of the interface, so the pointer is
  // handed out as that type; the backend asks for newer versions with QueryInterface.
  ICoreWebView2Environment* event_arguments() { return reinterpret_cast<ICoreWebView2Environment*>(com()); }
  static const Vtbl* table();

  Environment() = default;
  // What is still posted goes unrun, as a closed control's pending completions do.
  ~Environment() {
    MSG message{};
    // Takes out this window's tasks alone and frees them without running them. A waiting
    // controller completion holds a reference on the environment and so cannot be among them; what
    // can be left are script results and scripted events. Freeing a script result's task lets go
    // of its handler too.
    while (PeekMessageW(&message, poster, WM_STANDIN_TASK, WM_STANDIN_TASK, PM_REMOVE)) {
      delete reinterpret_cast<std::function<void()>*>(message.lParam);
    }
    // Comes after the queue is emptied: destroying the window discards its waiting messages, and
    // the tasks their parameters point at would never be freed.
    DestroyWindow(poster);
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  // Made with the object, on the thread that asked for the environment; that thread has to
  // dispatch the messages and release the environment, since a window can be destroyed by its own
  // thread alone.
  HWND poster = make_poster();
};

const Environment::Vtbl* Environment::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<Environment>();
    t.CreateCoreWebView2Controller = [](Interface* raw, HWND parent,
                                        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
      record("Environment.CreateCoreWebView2Controller(" + hex(reinterpret_cast<std::uintptr_t>(parent)) + ")");
      if (handler == nullptr) {
        return E_POINTER;
      }
      Environment* environment = self_of<Environment>(raw);
      // The handler and the environment are both held until the posted task has run, so the
      // backend may give up its own references as soon as this call returns.
      hold(reinterpret_cast<IUnknown*>(handler));
      ++environment->references;  // the posted completion's
      post(environment->poster, [environment, handler, parent] {
        // Asked when the completion runs, not when the controller was requested, so a failure set
        // between the two still counts.
        const HRESULT result = failure_of("controller");
        Controller* controller =
            SUCCEEDED(result) ? new Controller(parent, environment->poster, environment->event_arguments()) : nullptr;
        // On failure the handler gets the error and a null controller, as no controller was made.
        handler->lpVtbl->Invoke(handler, result, controller != nullptr ? controller->com() : nullptr);
        let_go(reinterpret_cast<IUnknown*>(handler));
        // Drops the reference the controller was born with. It lives on if the handler took one of
        // its own, and is destroyed here if not.
        if (controller != nullptr) {
          controller->lpVtbl->Release(controller->com());
        }
        // This has to be the last step, as it may destroy the environment and its window.
        environment->lpVtbl->Release(environment->com());
      });
      return S_OK;
    };
    t.CreateContextMenuItem = &create_context_menu_item;
    return t;
  }();
  return &table;
}

// ---- Event arguments ---------------------------------------------------------------------------------

struct NavigationStartingArgs : Object<NavigationStartingArgs, ICoreWebView2NavigationStartingEventArgs,
                                       ICoreWebView2NavigationStartingEventArgsVtbl> {
  static constexpr char NAME[] = "NavigationStartingArgs";
  static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2NavigationStartingEventArgs); }
  static const Vtbl* table();

  std::wstring uri;
  // Makes get_Uri fail, so a test can see what the backend does with a navigation whose address it
  // cannot read.
  BOOL uri_fails = FALSE;
  // Set by a handler through put_Cancel and read by navigation_starting after the handlers are
  // done.
  BOOL cancel = FALSE;
  BOOL user_initiated = TRUE;
  BOOL redirected = FALSE;
  UINT64 id = 0;
};

const NavigationStartingArgs::Vtbl* NavigationStartingArgs::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<NavigationStartingArgs>();
    // Written by hand for the failing case, where the result is null and E_FAIL comes back.
    t.get_Uri = [](Interface* raw, LPWSTR* out) -> HRESULT {
      record("NavigationStartingArgs.get_Uri");
      auto* self = self_of<NavigationStartingArgs>(raw);
      *out = self->uri_fails ? nullptr : co_text(self->uri);
      return self->uri_fails ? E_FAIL : S_OK;
    };
    t.get_Cancel = &get<NavigationStartingArgs, &NavigationStartingArgs::cancel, "NavigationStartingArgs.get_Cancel">;
    t.put_Cancel = &put<NavigationStartingArgs, &NavigationStartingArgs::cancel, "NavigationStartingArgs.put_Cancel">;
    t.get_IsUserInitiated = &get<NavigationStartingArgs, &NavigationStartingArgs::user_initiated,
                                 "NavigationStartingArgs.get_IsUserInitiated">;
    t.get_IsRedirected =
        &get<NavigationStartingArgs, &NavigationStartingArgs::redirected, "NavigationStartingArgs.get_IsRedirected">;
    t.get_NavigationId =
        &get<NavigationStartingArgs, &NavigationStartingArgs::id, "NavigationStartingArgs.get_NavigationId">;
    return t;
  }();
  return &table;
}

// A frame as the control describes the one a request came from: its address, and the frame
// that holds it (none for the main frame).
struct FrameInfo : Object<FrameInfo, ICoreWebView2FrameInfo2, ICoreWebView2FrameInfo2Vtbl> {
  static constexpr char NAME[] = "FrameInfo";
  static bool answers(REFIID iid) { return any_of(iid, {&IID_ICoreWebView2FrameInfo, &IID_ICoreWebView2FrameInfo2}); }
  static const Vtbl* table();

  // Takes over the caller's reference on the holder instead of adding one, so the caller must not
  // release it.
  FrameInfo(std::wstring frame_source, FrameInfo* holder) : source(std::move(frame_source)), parent(holder) {}
  // Releasing the innermost frame frees the whole chain up to the main frame, except for frames
  // somebody else still holds.
  ~FrameInfo() {
    if (parent != nullptr) {
      parent->lpVtbl->Release(parent->com());
    }
  }
  FrameInfo(const FrameInfo&) = delete;
  FrameInfo& operator=(const FrameInfo&) = delete;

  std::wstring source;
  FrameInfo* parent;  // owned
};

const FrameInfo::Vtbl* FrameInfo::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<FrameInfo>();
    t.get_Source = &get_text<FrameInfo, &FrameInfo::source, "FrameInfo.get_Source">;
    t.get_ParentFrameInfo = [](Interface* raw, ICoreWebView2FrameInfo** out) -> HRESULT {
      record("FrameInfo.get_ParentFrameInfo");
      if (out == nullptr) {
        return E_POINTER;
      }
      FrameInfo* parent = self_of<FrameInfo>(raw)->parent;
      *out = nullptr;
      // For the main frame this is a success with a null result, so the caller has to look at the
      // pointer and not just at the HRESULT.
      return parent != nullptr ? give(parent, out) : S_OK;
    };
    // The kind is not stored but follows from the chain: a frame with a holder is an IFRAME, one
    // without is the main frame.
    t.get_FrameKind = [](Interface* raw, COREWEBVIEW2_FRAME_KIND* out) -> HRESULT {
      record("FrameInfo.get_FrameKind");
      if (out == nullptr) {
        return E_POINTER;
      }
      *out = self_of<FrameInfo>(raw)->parent != nullptr ? COREWEBVIEW2_FRAME_KIND_IFRAME
                                                        : COREWEBVIEW2_FRAME_KIND_MAIN_FRAME;
      return S_OK;
    };
    return t;
  }();
  return &table;
}

// Of the third version, which tells the frame the request came from.
struct NewWindowRequestedArgs : Object<NewWindowRequestedArgs, ICoreWebView2NewWindowRequestedEventArgs3,
                                       ICoreWebView2NewWindowRequestedEventArgs3Vtbl> {
  static constexpr char NAME[] = "NewWindowRequestedArgs";
  static bool answers(REFIID iid) {
    return any_of(iid, {&IID_ICoreWebView2NewWindowRequestedEventArgs, &IID_ICoreWebView2NewWindowRequestedEventArgs2,
                        &IID_ICoreWebView2NewWindowRequestedEventArgs3});
  }
  static const Vtbl* table();

  NewWindowRequestedArgs() = default;
  ~NewWindowRequestedArgs() {
    if (source_frame != nullptr) {
      source_frame->lpVtbl->Release(source_frame->com());
    }
  }
  NewWindowRequestedArgs(const NewWindowRequestedArgs&) = delete;
  NewWindowRequestedArgs& operator=(const NewWindowRequestedArgs&) = delete;
  // Hands the object over as the first version, the one Invoke takes. To learn the source frame
  // the backend has to query for the third version, just as with the real control.
  ICoreWebView2NewWindowRequestedEventArgs* event_arguments() {
    return reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(com());
  }

  std::wstring uri;
  BOOL handled = FALSE;
  BOOL window_given = FALSE;
  BOOL user_initiated = TRUE;
  FrameInfo* source_frame = nullptr;  // owned; none: the control cannot tell
};

const NewWindowRequestedArgs::Vtbl* NewWindowRequestedArgs::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<NewWindowRequestedArgs>();
    t.get_Uri = &get_text<NewWindowRequestedArgs, &NewWindowRequestedArgs::uri, "NewWindowRequestedArgs.get_Uri">;
    t.put_Handled =
        &put<NewWindowRequestedArgs, &NewWindowRequestedArgs::handled, "NewWindowRequestedArgs.put_Handled">;
    t.get_Handled =
        &get<NewWindowRequestedArgs, &NewWindowRequestedArgs::handled, "NewWindowRequestedArgs.get_Handled">;
    // Notes whether a window was given and keeps no reference on it; a null window counts as none.
    t.put_NewWindow = [](Interface* raw, ICoreWebView2* window) -> HRESULT {
      record("NewWindowRequestedArgs.put_NewWindow");
      self_of<NewWindowRequestedArgs>(raw)->window_given = window != nullptr;
      return S_OK;
    };
    t.get_IsUserInitiated = &get<NewWindowRequestedArgs, &NewWindowRequestedArgs::user_initiated,
                                 "NewWindowRequestedArgs.get_IsUserInitiated">;
    t.get_OriginalSourceFrameInfo = [](Interface* raw, ICoreWebView2FrameInfo** out) -> HRESULT {
      record("NewWindowRequestedArgs.get_OriginalSourceFrameInfo");
      if (out == nullptr) {
        return E_POINTER;
      }
      *out = nullptr;
      FrameInfo* frame = self_of<NewWindowRequestedArgs>(raw)->source_frame;
      // Without a frame this fails, while a main frame asked for its holder succeeds with null.
      // The backend can thus meet both ways of getting no frame.
      return frame != nullptr ? give(frame, out) : E_FAIL;
    };
    return t;
  }();
  return &table;
}

struct PermissionRequestedArgs : Object<PermissionRequestedArgs, ICoreWebView2PermissionRequestedEventArgs,
                                        ICoreWebView2PermissionRequestedEventArgsVtbl> {
  static constexpr char NAME[] = "PermissionRequestedArgs";
  static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2PermissionRequestedEventArgs); }
  static const Vtbl* table();

  std::wstring uri;
  COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
  // Starts as DEFAULT, so reading DEFAULT back after the event means that no handler allowed or
  // denied the request.
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  BOOL user_initiated = TRUE;
};

const PermissionRequestedArgs::Vtbl* PermissionRequestedArgs::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<PermissionRequestedArgs>();
    t.get_Uri = &get_text<PermissionRequestedArgs, &PermissionRequestedArgs::uri, "PermissionRequestedArgs.get_Uri">;
    t.get_PermissionKind =
        &get<PermissionRequestedArgs, &PermissionRequestedArgs::kind, "PermissionRequestedArgs.get_PermissionKind">;
    t.get_State = &get<PermissionRequestedArgs, &PermissionRequestedArgs::state, "PermissionRequestedArgs.get_State">;
    t.put_State = &put<PermissionRequestedArgs, &PermissionRequestedArgs::state, "PermissionRequestedArgs.put_State">;
    t.get_IsUserInitiated = &get<PermissionRequestedArgs, &PermissionRequestedArgs::user_initiated,
                                 "PermissionRequestedArgs.get_IsUserInitiated">;
    return t;
  }();
  return &table;
}

struct WebMessageReceivedArgs : Object<WebMessageReceivedArgs, ICoreWebView2WebMessageReceivedEventArgs,
                                       ICoreWebView2WebMessageReceivedEventArgsVtbl> {
  static constexpr char NAME[] = "WebMessageReceivedArgs";
  static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2WebMessageReceivedEventArgs); }
  static const Vtbl* table();

  std::wstring source;
  // Empty stands for a message that is not a text, such as an object posted by the page. That
  // differs from an empty text, which is a valid message.
  std::optional<std::wstring> text;
};

const WebMessageReceivedArgs::Vtbl* WebMessageReceivedArgs::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<WebMessageReceivedArgs>();
    t.get_Source =
        &get_text<WebMessageReceivedArgs, &WebMessageReceivedArgs::source, "WebMessageReceivedArgs.get_Source">;
    t.TryGetWebMessageAsString = [](Interface* raw, LPWSTR* out) -> HRESULT {
      record("WebMessageReceivedArgs.TryGetWebMessageAsString");
      const auto& text = self_of<WebMessageReceivedArgs>(raw)->text;
      *out = text ? co_text(*text) : nullptr;
      return text ? S_OK : E_INVALIDARG;  // what the control answers for a value that is not a text
    };
    // Answers an empty object whatever the message was, so its content can be read through
    // TryGetWebMessageAsString alone.
    t.get_WebMessageAsJson = [](Interface*, LPWSTR* out) -> HRESULT {
      record("WebMessageReceivedArgs.get_WebMessageAsJson");
      *out = co_text(L"{}");
      return S_OK;
    };
    return t;
  }();
  return &table;
}

// The kind is the one thing told about the failure; the default is replaced by
// zelk_standin_process_failed before the handlers see it.
struct ProcessFailedArgs
    : Object<ProcessFailedArgs, ICoreWebView2ProcessFailedEventArgs, ICoreWebView2ProcessFailedEventArgsVtbl> {
  static constexpr char NAME[] = "ProcessFailedArgs";
  static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2ProcessFailedEventArgs); }
  static const Vtbl* table();

  COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
};

const ProcessFailedArgs::Vtbl* ProcessFailedArgs::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<ProcessFailedArgs>();
    t.get_ProcessFailedKind =
        &get<ProcessFailedArgs, &ProcessFailedArgs::kind, "ProcessFailedArgs.get_ProcessFailedKind">;
    return t;
  }();
  return &table;
}

// Of the second version too, which tells the answer's HTTP status.
struct NavigationCompletedArgs : Object<NavigationCompletedArgs, ICoreWebView2NavigationCompletedEventArgs2,
                                        ICoreWebView2NavigationCompletedEventArgs2Vtbl> {
  static constexpr char NAME[] = "NavigationCompletedArgs";
  static bool answers(REFIID iid) {
    return any_of(iid,
                  {&IID_ICoreWebView2NavigationCompletedEventArgs, &IID_ICoreWebView2NavigationCompletedEventArgs2});
  }
  static const Vtbl* table();
  // Handed over as the first version, so a backend that wants the HTTP status has to query for the
  // second.
  ICoreWebView2NavigationCompletedEventArgs* event_arguments() {
    return reinterpret_cast<ICoreWebView2NavigationCompletedEventArgs*>(com());
  }

  UINT64 id = 0;
  BOOL success = TRUE;
  COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  // 0 stands for no answer from a server; navigation_completed commits a failed navigation's
  // address only when this is above 0.
  int http_status = 0;
};

const NavigationCompletedArgs::Vtbl* NavigationCompletedArgs::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<NavigationCompletedArgs>();
    t.get_IsSuccess =
        &get<NavigationCompletedArgs, &NavigationCompletedArgs::success, "NavigationCompletedArgs.get_IsSuccess">;
    t.get_WebErrorStatus =
        &get<NavigationCompletedArgs, &NavigationCompletedArgs::status, "NavigationCompletedArgs.get_WebErrorStatus">;
    t.get_NavigationId =
        &get<NavigationCompletedArgs, &NavigationCompletedArgs::id, "NavigationCompletedArgs.get_NavigationId">;
    t.get_HttpStatusCode = &get<NavigationCompletedArgs, &NavigationCompletedArgs::http_status,
                                "NavigationCompletedArgs.get_HttpStatusCode">;
    return t;
  }();
  return &table;
}

struct BasicAuthenticationArgs : Object<BasicAuthenticationArgs, ICoreWebView2BasicAuthenticationRequestedEventArgs,
                                        ICoreWebView2BasicAuthenticationRequestedEventArgsVtbl> {
  // The records use the control's name for the event, which is longer than the name of the struct.
  // A test comparing lines has to look for this one.
  static constexpr char NAME[] = "BasicAuthenticationRequestedArgs";
  static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2BasicAuthenticationRequestedEventArgs); }
  static const Vtbl* table();

  std::wstring uri;
  // A fixed challenge, whatever address asks for it.
  std::wstring challenge = L"Basic realm=\"stand-in\"";
  BOOL cancel = FALSE;
};

const BasicAuthenticationArgs::Vtbl* BasicAuthenticationArgs::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<BasicAuthenticationArgs>();
    t.get_Uri =
        &get_text<BasicAuthenticationArgs, &BasicAuthenticationArgs::uri, "BasicAuthenticationRequestedArgs.get_Uri">;
    t.get_Challenge = &get_text<BasicAuthenticationArgs, &BasicAuthenticationArgs::challenge,
                                "BasicAuthenticationRequestedArgs.get_Challenge">;
    t.get_Cancel =
        &get<BasicAuthenticationArgs, &BasicAuthenticationArgs::cancel, "BasicAuthenticationRequestedArgs.get_Cancel">;
    t.put_Cancel =
        &put<BasicAuthenticationArgs, &BasicAuthenticationArgs::cancel, "BasicAuthenticationRequestedArgs.put_Cancel">;
    return t;
  }();
  return &table;
}

// No function sets error_page, so handlers see an ordinary page here; the id is that of the newest
// navigation.
struct ContentLoadingArgs
    : Object<ContentLoadingArgs, ICoreWebView2ContentLoadingEventArgs, ICoreWebView2ContentLoadingEventArgsVtbl> {
  static constexpr char NAME[] = "ContentLoadingArgs";
  static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2ContentLoadingEventArgs); }
  static const Vtbl* table();

  BOOL error_page = FALSE;
  UINT64 id = 0;
};

const ContentLoadingArgs::Vtbl* ContentLoadingArgs::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<ContentLoadingArgs>();
    t.get_IsErrorPage = &get<ContentLoadingArgs, &ContentLoadingArgs::error_page, "ContentLoadingArgs.get_IsErrorPage">;
    t.get_NavigationId = &get<ContentLoadingArgs, &ContentLoadingArgs::id, "ContentLoadingArgs.get_NavigationId">;
    return t;
  }();
  return &table;
}

// The control shows the notification unless a handler says it handled it.
struct NotificationReceivedArgs : Object<NotificationReceivedArgs, ICoreWebView2NotificationReceivedEventArgs,
                                         ICoreWebView2NotificationReceivedEventArgsVtbl> {
  static constexpr char NAME[] = "NotificationReceivedArgs";
  static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2NotificationReceivedEventArgs); }
  static const Vtbl* table();

  std::wstring origin;
  // Read back after the event by zelk_standin_notification_received; FALSE means that the control
  // would have shown the notification itself.
  BOOL handled = FALSE;
};

const NotificationReceivedArgs::Vtbl* NotificationReceivedArgs::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<NotificationReceivedArgs>();
    t.get_SenderOrigin = &get_text<NotificationReceivedArgs, &NotificationReceivedArgs::origin,
                                   "NotificationReceivedArgs.get_SenderOrigin">;
    t.get_Handled =
        &get<NotificationReceivedArgs, &NotificationReceivedArgs::handled, "NotificationReceivedArgs.get_Handled">;
    t.put_Handled =
        &put<NotificationReceivedArgs, &NotificationReceivedArgs::handled, "NotificationReceivedArgs.put_Handled">;
    return t;
  }();
  return &table;
}

// A download the control has begun, in progress.
struct DownloadOperation
    : Object<DownloadOperation, ICoreWebView2DownloadOperation, ICoreWebView2DownloadOperationVtbl> {
  static constexpr char NAME[] = "DownloadOperation";
  static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2DownloadOperation); }
  static const Vtbl* table();

  std::wstring uri;
  std::wstring mime_type = L"application/octet-stream";
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
};

const DownloadOperation::Vtbl* DownloadOperation::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<DownloadOperation>();
    t.get_Uri = &get_text<DownloadOperation, &DownloadOperation::uri, "DownloadOperation.get_Uri">;
    t.get_MimeType = &get_text<DownloadOperation, &DownloadOperation::mime_type, "DownloadOperation.get_MimeType">;
    t.get_State = &get<DownloadOperation, &DownloadOperation::state, "DownloadOperation.get_State">;
    // Cancelling the operation changes its own state and not the cancel flag of the event's
    // arguments. A handler that does this alone still leaves the caller of navigation_downloads
    // with cancelled as FALSE.
    t.Cancel = [](Interface* raw) -> HRESULT {
      record("DownloadOperation.Cancel");
      self_of<DownloadOperation>(raw)->state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
      return S_OK;
    };
    return t;
  }();
  return &table;
}

// The control goes on with its own download UI unless a handler cancels or handles it.
struct DownloadStartingArgs
    : Object<DownloadStartingArgs, ICoreWebView2DownloadStartingEventArgs, ICoreWebView2DownloadStartingEventArgsVtbl> {
  static constexpr char NAME[] = "DownloadStartingArgs";
  static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2DownloadStartingEventArgs); }
  static const Vtbl* table();
  DownloadStartingArgs() = default;
  // Drops the arguments' reference. A handler that kept the operation from get_DownloadOperation
  // can go on using it after the event.
  ~DownloadStartingArgs() { operation->lpVtbl->Release(operation->com()); }
  DownloadStartingArgs(const DownloadStartingArgs&) = delete;
  DownloadStartingArgs& operator=(const DownloadStartingArgs&) = delete;

  // Made with the arguments, so navigation_downloads can fill in its address before the event is
  // raised.
  DownloadOperation* operation = new DownloadOperation();
  std::wstring result_file_path = L"C:\\users\\user\\Downloads\\download";
  BOOL cancel = FALSE;
  BOOL handled = FALSE;
};

const DownloadStartingArgs::Vtbl* DownloadStartingArgs::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<DownloadStartingArgs>();
    t.get_DownloadOperation = [](Interface* raw, ICoreWebView2DownloadOperation** out) -> HRESULT {
      record("DownloadStartingArgs.get_DownloadOperation");
      return give(self_of<DownloadStartingArgs>(raw)->operation, out);
    };
    t.get_Cancel = &get<DownloadStartingArgs, &DownloadStartingArgs::cancel, "DownloadStartingArgs.get_Cancel">;
    t.put_Cancel = &put<DownloadStartingArgs, &DownloadStartingArgs::cancel, "DownloadStartingArgs.put_Cancel">;
    t.get_Handled = &get<DownloadStartingArgs, &DownloadStartingArgs::handled, "DownloadStartingArgs.get_Handled">;
    t.put_Handled = &put<DownloadStartingArgs, &DownloadStartingArgs::handled, "DownloadStartingArgs.put_Handled">;
    t.get_ResultFilePath = &get_text<DownloadStartingArgs, &DownloadStartingArgs::result_file_path,
                                     "DownloadStartingArgs.get_ResultFilePath">;
    return t;
  }();
  return &table;
}

struct AcceleratorKeyArgs : Object<AcceleratorKeyArgs, ICoreWebView2AcceleratorKeyPressedEventArgs,
                                   ICoreWebView2AcceleratorKeyPressedEventArgsVtbl> {
  static constexpr char NAME[] = "AcceleratorKeyPressedArgs";
  static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2AcceleratorKeyPressedEventArgs); }
  static const Vtbl* table();

  COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
  UINT key = 0;
  COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
  BOOL handled = FALSE;
};

const AcceleratorKeyArgs::Vtbl* AcceleratorKeyArgs::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<AcceleratorKeyArgs>();
    t.get_KeyEventKind =
        &get<AcceleratorKeyArgs, &AcceleratorKeyArgs::kind, "AcceleratorKeyPressedArgs.get_KeyEventKind">;
    t.get_VirtualKey = &get<AcceleratorKeyArgs, &AcceleratorKeyArgs::key, "AcceleratorKeyPressedArgs.get_VirtualKey">;
    // Puts the key's status together as one number. With a repeat count of 1 and scan code 0x1E a
    // first press gives 0x001E0001; with the key already down bit 30 is added and it becomes
    // 0x401E0001.
    t.get_KeyEventLParam = [](Interface* raw, INT* out) -> HRESULT {
      record("AcceleratorKeyPressedArgs.get_KeyEventLParam");
      const auto* self = self_of<AcceleratorKeyArgs>(raw);
      // As WM_KEYDOWN has it: repeat count, scan code, previous state in bit 30.
      *out = static_cast<INT>((self->status.RepeatCount & 0xffffu) | ((self->status.ScanCode & 0xffu) << 16) |
                              (self->status.WasKeyDown ? 1u << 30 : 0u));
      return S_OK;
    };
    t.get_PhysicalKeyStatus =
        &get<AcceleratorKeyArgs, &AcceleratorKeyArgs::status, "AcceleratorKeyPressedArgs.get_PhysicalKeyStatus">;
    t.get_Handled = &get<AcceleratorKeyArgs, &AcceleratorKeyArgs::handled, "AcceleratorKeyPressedArgs.get_Handled">;
    t.put_Handled = &put<AcceleratorKeyArgs, &AcceleratorKeyArgs::handled, "AcceleratorKeyPressedArgs.put_Handled">;
    return t;
  }();
  return &table;
}

// What ExecuteScriptWithResult's completion carries; the stand-in runs no script, so the result
// is always "null".
struct ScriptResult : Object<ScriptResult, ICoreWebView2ExecuteScriptResult, ICoreWebView2ExecuteScriptResultVtbl> {
  static constexpr char NAME[] = "ExecuteScriptResult";
  static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2ExecuteScriptResult); }
  static const Vtbl* table();
  // Not changed anywhere, so the backend sees a script that ran and returned null.
  BOOL succeeded = TRUE;
  std::wstring json = L"null";
};

const ScriptResult::Vtbl* ScriptResult::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<ScriptResult>();
    t.get_Succeeded = &get<ScriptResult, &ScriptResult::succeeded, "ExecuteScriptResult.get_Succeeded">;
    t.get_ResultAsJson = &get_text<ScriptResult, &ScriptResult::json, "ExecuteScriptResult.get_ResultAsJson">;
    return t;
  }();
  return &table;
}

// The completion comes later, from the message loop; a control closed before that lets go of the
// handler without calling it.
void complete_script_with_result(HWND poster, ICoreWebView2ExecuteScriptWithResultCompletedHandler* handler) {
  hold(reinterpret_cast<IUnknown*>(handler));
  // Ties the handler's reference to the life of the task. A shared_ptr runs its deleter even for a
  // null pointer, when the last copy goes: after the task has run, or when it is freed unrun
  // because the environment went first. A shared_ptr is used because std::function needs captures
  // that can be copied.
  const std::shared_ptr<void> held(nullptr, [handler](void*) { let_go(reinterpret_cast<IUnknown*>(handler)); });
  post(poster, [handler, held] {
    // Each completion gets a result of its own, and the reference from new is dropped once the
    // handler has returned.
    auto* result = new ScriptResult();
    handler->lpVtbl->Invoke(handler, S_OK, result->com());
    result->lpVtbl->Release(result->com());
  });
}

// ---- The context menu ----------------------------------------------------------------------------

struct ContextMenuItem : Object<ContextMenuItem, ICoreWebView2ContextMenuItem, ICoreWebView2ContextMenuItemVtbl> {
  static constexpr char NAME[] = "ContextMenuItem";
  static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2ContextMenuItem); }
  static const Vtbl* table();
  // An item lets go of its handlers when it goes, with the menu it was in.
  ~ContextMenuItem() {
    // The handlers are let go here without a complaint in the record, unlike those of a view or
    // controller: nobody is expected to remove them from a menu that has gone.
    for (const auto& [token, handler] : selected.added) {
      let_go(handler);
    }
  }

  std::wstring name;  // the control's name for one of its own items, "custom" for one made by the program
  std::wstring label;
  INT32 command_id = 0;
  COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
  BOOL enabled = TRUE;
  BOOL checked = FALSE;
  // Raised when zelk_standin_context_menu_requested plays the choice of this item.
  HandlerList selected;
};

const ContextMenuItem::Vtbl* ContextMenuItem::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<ContextMenuItem>();
    t.get_Name = &get_text<ContextMenuItem, &ContextMenuItem::name, "ContextMenuItem.get_Name">;
    t.get_Label = &get_text<ContextMenuItem, &ContextMenuItem::label, "ContextMenuItem.get_Label">;
    t.get_CommandId = &get<ContextMenuItem, &ContextMenuItem::command_id, "ContextMenuItem.get_CommandId">;
    t.get_Kind = &get<ContextMenuItem, &ContextMenuItem::kind, "ContextMenuItem.get_Kind">;
    t.get_IsEnabled = &get<ContextMenuItem, &ContextMenuItem::enabled, "ContextMenuItem.get_IsEnabled">;
    t.put_IsEnabled = &put<ContextMenuItem, &ContextMenuItem::enabled, "ContextMenuItem.put_IsEnabled">;
    t.get_IsChecked = &get<ContextMenuItem, &ContextMenuItem::checked, "ContextMenuItem.get_IsChecked">;
    t.put_IsChecked = &put<ContextMenuItem, &ContextMenuItem::checked, "ContextMenuItem.put_IsChecked">;
    t.add_CustomItemSelected = [](Interface* raw, ICoreWebView2CustomItemSelectedEventHandler* handler,
                                  EventRegistrationToken* token) -> HRESULT {
      return self_of<ContextMenuItem>(raw)->selected.add("ContextMenuItem.add_CustomItemSelected",
                                                         reinterpret_cast<IUnknown*>(handler), token);
    };
    t.remove_CustomItemSelected = [](Interface* raw, EventRegistrationToken token) -> HRESULT {
      return self_of<ContextMenuItem>(raw)->selected.remove("ContextMenuItem.remove_CustomItemSelected", token);
    };
    return t;
  }();
  return &table;
}

HRESULT STDMETHODCALLTYPE create_context_menu_item(ICoreWebView2Environment9* /*environment*/, LPCWSTR label,
                                                   IStream* icon, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind,
                                                   ICoreWebView2ContextMenuItem** out) {
  // The icon leaves a trace in the record and is otherwise not used; no reference on it is taken.
  record("Environment.CreateContextMenuItem(" + utf8(label) + (icon != nullptr ? ", an icon" : "") + ", kind " +
         std::to_string(static_cast<int>(kind)) + ")");
  if (out == nullptr || label == nullptr) {
    return E_POINTER;
  }
  auto* item = new ContextMenuItem();
  // The fixed name marks the item as the program's own. The menu text built in
  // zelk_standin_context_menu_requested shows such an item by its label.
  item->name = L"custom";
  item->label = label;
  item->kind = kind;
  // The control gives each item of the program a command id of its own.
  static INT32 next_command = 50000;
  // Program items count from 50000 and the control's own from 100, in two counters that no reset
  // sets back, so an id keeps its meaning from one menu to the next. The new item's first
  // reference goes to the caller.
  item->command_id = next_command++;
  *out = item->com();
  return S_OK;
}

// The menu's items, holding a reference on each.
struct ContextMenuItems
    : Object<ContextMenuItems, ICoreWebView2ContextMenuItemCollection, ICoreWebView2ContextMenuItemCollectionVtbl> {
  static constexpr char NAME[] = "ContextMenuItemCollection";
  static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2ContextMenuItemCollection); }
  static const Vtbl* table();
  ContextMenuItems() = default;
  ~ContextMenuItems() {
    for (ICoreWebView2ContextMenuItem* item : items) {
      item->lpVtbl->Release(item);
    }
  }
  ContextMenuItems(const ContextMenuItems&) = delete;
  ContextMenuItems& operator=(const ContextMenuItems&) = delete;

  // Held as interface pointers with one reference for each entry. Whoever puts an item in has to
  // add a reference or give up its own, since the destructor releases them all.
  std::vector<ICoreWebView2ContextMenuItem*> items;
};

const ContextMenuItems::Vtbl* ContextMenuItems::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<ContextMenuItems>();
    t.get_Count = [](Interface* raw, UINT32* out) -> HRESULT {
      record("ContextMenuItemCollection.get_Count");
      *out = static_cast<UINT32>(self_of<ContextMenuItems>(raw)->items.size());
      return S_OK;
    };
    t.GetValueAtIndex = [](Interface* raw, UINT32 index, ICoreWebView2ContextMenuItem** out) -> HRESULT {
      record("ContextMenuItemCollection.GetValueAtIndex(" + std::to_string(index) + ")");
      auto& items = self_of<ContextMenuItems>(raw)->items;
      if (out == nullptr) {
        return E_POINTER;
      }
      // An index equal to the size is already outside here, while InsertValueAtIndex accepts it.
      if (index >= items.size()) {
        *out = nullptr;
        return E_INVALIDARG;
      }
      *out = items[index];
      (*out)->lpVtbl->AddRef(*out);
      return S_OK;
    };
    t.RemoveValueAtIndex = [](Interface* raw, UINT32 index) -> HRESULT {
      record("ContextMenuItemCollection.RemoveValueAtIndex(" + std::to_string(index) + ")");
      auto& items = self_of<ContextMenuItems>(raw)->items;
      if (index >= items.size()) {
        return E_INVALIDARG;
      }
      ICoreWebView2ContextMenuItem* item = items[index];
      items.erase(items.begin() + index);
      // Released after the entry has left the vector; the item itself lives on if the backend kept
      // a reference.
      item->lpVtbl->Release(item);
      return S_OK;
    };
    t.InsertValueAtIndex = [](Interface* raw, UINT32 index, ICoreWebView2ContextMenuItem* item) -> HRESULT {
      record("ContextMenuItemCollection.InsertValueAtIndex(" + std::to_string(index) + ")");
      auto& items = self_of<ContextMenuItems>(raw)->items;
      if (item == nullptr) {
        return E_POINTER;
      }
      // An index equal to the size appends. In a menu of two items 0, 1 and 2 are accepted and 3
      // is refused.
      if (index > items.size()) {
        return E_INVALIDARG;
      }
      // The collection takes a reference of its own, so the backend may release the item right
      // after inserting it.
      item->lpVtbl->AddRef(item);
      items.insert(items.begin() + index, item);
      return S_OK;
    };
    return t;
  }();
  return &table;
}

struct ContextMenuTarget
    : Object<ContextMenuTarget, ICoreWebView2ContextMenuTarget, ICoreWebView2ContextMenuTargetVtbl> {
  static constexpr char NAME[] = "ContextMenuTarget";
  static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2ContextMenuTarget); }
  static const Vtbl* table();

  COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND kind = COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE;
  BOOL editable = FALSE;
  // Stays TRUE, as menus here are opened in the main frame; get_FrameUri accordingly answers the
  // page's address.
  BOOL main_frame = TRUE;
  std::wstring page_uri;
  BOOL has_link = FALSE;
  std::wstring link_uri;
};

const ContextMenuTarget::Vtbl* ContextMenuTarget::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<ContextMenuTarget>();
    t.get_Kind = &get<ContextMenuTarget, &ContextMenuTarget::kind, "ContextMenuTarget.get_Kind">;
    t.get_IsEditable = &get<ContextMenuTarget, &ContextMenuTarget::editable, "ContextMenuTarget.get_IsEditable">;
    t.get_IsRequestedForMainFrame =
        &get<ContextMenuTarget, &ContextMenuTarget::main_frame, "ContextMenuTarget.get_IsRequestedForMainFrame">;
    t.get_PageUri = &get_text<ContextMenuTarget, &ContextMenuTarget::page_uri, "ContextMenuTarget.get_PageUri">;
    t.get_FrameUri = &get_text<ContextMenuTarget, &ContextMenuTarget::page_uri, "ContextMenuTarget.get_FrameUri">;
    t.get_HasLinkUri = &get<ContextMenuTarget, &ContextMenuTarget::has_link, "ContextMenuTarget.get_HasLinkUri">;
    t.get_LinkUri = &get_text<ContextMenuTarget, &ContextMenuTarget::link_uri, "ContextMenuTarget.get_LinkUri">;
    return t;
  }();
  return &table;
}

struct ContextMenuArgs : Object<ContextMenuArgs, ICoreWebView2ContextMenuRequestedEventArgs,
                                ICoreWebView2ContextMenuRequestedEventArgsVtbl> {
  static constexpr char NAME[] = "ContextMenuRequestedArgs";
  static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2ContextMenuRequestedEventArgs); }
  static const Vtbl* table();
  ContextMenuArgs() = default;
  // Gives back the arguments' references. The items go with the collection unless the backend
  // still holds some of them.
  ~ContextMenuArgs() {
    items->lpVtbl->Release(items->com());
    target->lpVtbl->Release(target->com());
  }
  ContextMenuArgs(const ContextMenuArgs&) = delete;
  ContextMenuArgs& operator=(const ContextMenuArgs&) = delete;

  ContextMenuItems* items = new ContextMenuItems();
  ContextMenuTarget* target = new ContextMenuTarget();
  POINT location{10, 20};
  INT32 selected_command = -1;
  BOOL handled = FALSE;
};

const ContextMenuArgs::Vtbl* ContextMenuArgs::table() {
  static const Vtbl table = [] {
    Vtbl t = base_table<ContextMenuArgs>();
    t.get_MenuItems = [](Interface* raw, ICoreWebView2ContextMenuItemCollection** out) -> HRESULT {
      record("ContextMenuRequestedArgs.get_MenuItems");
      return give(self_of<ContextMenuArgs>(raw)->items, out);
    };
    t.get_ContextMenuTarget = [](Interface* raw, ICoreWebView2ContextMenuTarget** out) -> HRESULT {
      record("ContextMenuRequestedArgs.get_ContextMenuTarget");
      return give(self_of<ContextMenuArgs>(raw)->target, out);
    };
    t.get_Location = &get<ContextMenuArgs, &ContextMenuArgs::location, "ContextMenuRequestedArgs.get_Location">;
    t.put_SelectedCommandId =
        &put<ContextMenuArgs, &ContextMenuArgs::selected_command, "ContextMenuRequestedArgs.put_SelectedCommandId">;
    t.get_SelectedCommandId =
        &get<ContextMenuArgs, &ContextMenuArgs::selected_command, "ContextMenuRequestedArgs.get_SelectedCommandId">;
    t.put_Handled = &put<ContextMenuArgs, &ContextMenuArgs::handled, "ContextMenuRequestedArgs.put_Handled">;
    t.get_Handled = &get<ContextMenuArgs, &ContextMenuArgs::handled, "ContextMenuRequestedArgs.get_Handled">;
    return t;
  }();
  return &table;
}

// Arguments made for one raising of an event, released when it is over.
template <class Args>
struct Raised {
  // Starts with one reference, which the destructor gives back on any way out of the function. A
  // handler that added one keeps the arguments alive beyond the event.
  Args* args = new Args();
  Raised() = default;
  ~Raised() { args->lpVtbl->Release(args->com()); }
  Raised(const Raised&) = delete;
  Raised& operator=(const Raised&) = delete;
  Args* operator->() const { return args; }
};

// Plays the start of a navigation, or a redirect of one already running when redirect_of is not 0.
// The handlers decide, and what they set in the arguments is read after they return. Null pointers
// for cancelled and id mean that the caller does not want them.
HRESULT navigation_starting(const wchar_t* uri, BOOL uri_fails, UINT64 redirect_of, BOOL* cancelled, UINT64* id) {
  View* view = open_view();
  if (view == nullptr) {
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  Raised<NavigationStartingArgs> raised;
  raised->uri = uri != nullptr ? uri : L"";
  raised->uri_fails = uri_fails;
  raised->redirected = redirect_of != 0 ? TRUE : FALSE;
  // A redirect keeps its navigation's id and a new start takes the next one. After two starts with
  // ids 1 and 2, a redirect of 1 is told with id 1 again, and the next new navigation still
  // becomes 3.
  raised->id = redirect_of != 0 ? redirect_of : view->next_navigation++;
  if (id != nullptr) {
    *id = raised->id;
  }
  const HRESULT result = view->raise<ICoreWebView2NavigationStartingEventHandler>(NAVIGATION_STARTING, raised.args);
  if (cancelled != nullptr) {
    *cancelled = raised->cancel;
  }
  // What goes on is remembered with its address, where a redirect replaces the address of the hop
  // before. A cancelled navigation, or one whose address could not be read, is forgotten, so
  // completing it later commits nothing.
  if (!raised->cancel && !uri_fails) {
    view->navigations[raised->id] = raised->uri;
  } else {
    view->navigations.erase(raised->id);
  }
  return result;
}

// The navigation `id` (0: the newest one started) completes. A document it committed (a success,
// or an answer of its server) becomes the view's address before the handlers hear of it; a
// failure commits nothing.
HRESULT navigation_completed(UINT64 id, BOOL success, int status, int http_status) {
  View* view = open_view();
  if (view == nullptr) {
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  // The newest navigation is one below the next id. Before any has started this is 0, which is not
  // in the map.
  if (id == 0) {
    id = view->next_navigation - 1;
  }
  // An id that is not pending still raises the event, but leaves the view's address alone.
  if (const auto started = view->navigations.find(id); started != view->navigations.end()) {
    // A page answered with 404 is a failure with an HTTP status, so its error document becomes the
    // address. A failure with status 0 had no answer, and the old address stays.
    if (success || http_status > 0) {
      view->source = started->second;
    }
    // Removed before the event, so a second completion of the same id finds nothing to commit.
    view->navigations.erase(started);
  }
  Raised<NavigationCompletedArgs> raised;
  raised->id = id;
  raised->success = success;
  raised->status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(status);
  raised->http_status = http_status;
  return view->raise<ICoreWebView2NavigationCompletedEventHandler>(NAVIGATION_COMPLETED, raised.args);
}

// The navigation `id` (0: the newest one started) is answered with a download, as the control
// tells it: DownloadStarting for the navigation's address while the view keeps its document, then
// the navigation completes as failed with `status`, having committed nothing.
HRESULT navigation_downloads(UINT64 id, int status, BOOL* handled, BOOL* cancelled) {
  View* view = open_view();
  if (view == nullptr) {
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  if (id == 0) {
    id = view->next_navigation - 1;
  }
  const auto started = view->navigations.find(id);
  // A download needs a navigation still under way; one cancelled or completed is refused before
  // any event is raised.
  if (started == view->navigations.end()) {
    return E_INVALIDARG;
  }
  HRESULT first_failure = S_OK;
  {
    // The inner scope ends the download's arguments before the completion is told, and the
    // handlers' decisions are copied out while the arguments exist.
    Raised<DownloadStartingArgs> raised;
    raised->operation->uri = started->second;
    first_failure = view->raise<ICoreWebView2DownloadStartingEventHandler>(DOWNLOAD_STARTING, raised.args);
    if (handled != nullptr) {
      *handled = raised->handled;
    }
    if (cancelled != nullptr) {
      *cancelled = raised->cancel;
    }
  }
  // What the handlers did may have closed the view.
  if (open_view() != view) {
    // No completion is told to a view that was closed. The check compares pointers without looking
    // into the old view, since the handlers may have caused it to be destroyed.
    return first_failure;
  }
  // Erased by id and not through the iterator found earlier, because the handlers ran in between
  // and the map may have changed.
  view->navigations.erase(id);
  Raised<NavigationCompletedArgs> completed;
  completed->id = id;
  completed->success = FALSE;
  completed->status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(status);
  const HRESULT result =
      view->raise<ICoreWebView2NavigationCompletedEventHandler>(NAVIGATION_COMPLETED, completed.args);
  return FAILED(first_failure) ? first_failure : result;
}

// `frames`: the addresses of the frame the request came from and of each frame that holds it, up
// to the main frame's, one a line; null, none told.
HRESULT new_window_requested(const wchar_t* uri, BOOL user_initiated, const wchar_t* frames, BOOL* handled,
                             BOOL* window_given) {
  View* view = open_view();
  if (view == nullptr) {
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  Raised<NewWindowRequestedArgs> raised;
  raised->uri = uri != nullptr ? uri : L"";
  raised->user_initiated = user_initiated;
  if (frames != nullptr) {
    std::vector<std::wstring> chain;
    // Splits the text at its line breaks. The loop ends after the piece that reaches the end, so
    // an empty text still gives one frame with an empty address, while a null one gives none at
    // all.
    for (std::wstring_view rest = frames;;) {
      const std::size_t end = std::min(rest.find(L'\n'), rest.size());
      chain.emplace_back(rest.substr(0, end));
      if (end == rest.size()) {
        break;
      }
      rest.remove_prefix(end + 1);
    }
    // The list runs from the innermost frame to the main one, but a frame needs its holder first,
    // so it is built backwards. For the lines ad, outer and main it makes main without a holder,
    // then outer held by main, then ad held by outer; ad ends up as the source frame. Each new
    // frame takes over the reference on the one before.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      raised->source_frame = new FrameInfo(*it, raised->source_frame);
    }
  }
  const HRESULT result = view->raise<ICoreWebView2NewWindowRequestedEventHandler>(NEW_WINDOW_REQUESTED, raised.args);
  if (handled != nullptr) {
    *handled = raised->handled;
  }
  if (window_given != nullptr) {
    *window_given = raised->window_given;
  }
  return result;
}

// From the main frame, in a user's gesture.
HRESULT new_window_requested_by_the_page(const wchar_t* uri, BOOL* handled, BOOL* window_given) {
  View* view = open_view();
  // The view's current address stands for the only frame. Without an open view the text does not
  // matter, as the call below answers that nothing was found.
  const std::wstring page = view != nullptr ? view->source : L"";
  return new_window_requested(uri, TRUE, page.c_str(), handled, window_given);
}

HRESULT web_message_received(const wchar_t* source, const wchar_t* text) {
  View* view = open_view();
  if (view == nullptr) {
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  Raised<WebMessageReceivedArgs> raised;
  raised->source = source != nullptr ? source : L"";
  // A null text leaves the message without one, and TryGetWebMessageAsString then fails as for a
  // message that is no text.
  if (text != nullptr) {
    raised->text = text;
  }
  return view->raise<ICoreWebView2WebMessageReceivedEventHandler>(WEB_MESSAGE_RECEIVED, raised.args);
}

HRESULT document_title_changed(const wchar_t* title) {
  View* view = open_view();
  if (view == nullptr) {
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  // Stored first, because the event brings no arguments and the handlers read the title from the
  // view.
  view->title = title != nullptr ? title : L"";
  return view->raise<ICoreWebView2DocumentTitleChangedEventHandler>(DOCUMENT_TITLE_CHANGED, nullptr);
}

// The newest controller that is still open: the one the user types and zooms in.
Controller* open_controller() {
  const auto& controllers = standin().controllers;
  // Walked from the end, like the list of views, and null when no controller is open.
  for (auto it = controllers.rbegin(); it != controllers.rend(); ++it) {
    if (!(*it)->closed()) {
      return *it;
    }
  }
  return nullptr;
}

// A key pressed in the view, with `modifiers` ("ctrl", "shift", "alt", joined by "+") held in the
// thread's keyboard state while the handlers run, as the user holds them.
HRESULT accelerator_key_pressed(int kind, UINT key, std::string_view modifiers, BOOL repeat, BOOL* handled) {
  Controller* controller = open_controller();
  if (controller == nullptr) {
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  BYTE before[256] = {};
  // The state is saved so that the real one can be put back after the handlers have run.
  GetKeyboardState(before);
  BYTE held[256];
  std::memcpy(held, before, sizeof held);
  // Each modifier sets two entries, the general key and its left one, as a press of the left key
  // does. A handler may ask for either.
  for (auto [name, keys] : {std::pair{std::string_view("ctrl"), std::array<int, 2>{VK_CONTROL, VK_LCONTROL}},
                            std::pair{std::string_view("shift"), std::array<int, 2>{VK_SHIFT, VK_LSHIFT}},
                            std::pair{std::string_view("alt"), std::array<int, 2>{VK_MENU, VK_LMENU}}}) {
    // A search for the word within the text, so "ctrl+shift" sets both and the order does not
    // matter.
    if (modifiers.find(name) != std::string_view::npos) {
      for (int vk : keys) {
        // The high bit marks a key as down, which is what GetKeyState reports to the handlers.
        held[vk] |= 0x80;
      }
    }
  }
  // Changes the state of this thread alone, so the handlers have to run on it, as they do here.
  SetKeyboardState(held);
  Raised<AcceleratorKeyArgs> raised;
  raised->kind = static_cast<COREWEBVIEW2_KEY_EVENT_KIND>(kind);
  raised->key = key;
  raised->status.RepeatCount = 1;
  raised->status.ScanCode = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
  raised->status.IsMenuKeyDown = modifiers.find("alt") != std::string_view::npos;
  raised->status.WasKeyDown = repeat;
  raised->status.IsKeyReleased =
      kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP || kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
  // The handlers may release the controller, and the list being raised is part of it. HandlerList
  // knows nothing of its owner, so the reference is taken here; View::raise does the same for
  // itself.
  ++controller->references;
  const HRESULT result = controller->accelerator_key_pressed.raise<ICoreWebView2AcceleratorKeyPressedEventHandler>(
      controller->com(), raised->com());
  controller->lpVtbl->Release(controller->com());
  // Put back before returning, or later code on this thread would see the modifiers still held.
  SetKeyboardState(before);
  if (handled != nullptr) {
    *handled = raised->handled;
  }
  return result;
}

// Takes the same way as a factor set by the program, but records no setter call, so a test can
// tell the two apart. The reference keeps the controller through its handlers.
HRESULT user_zoom(double factor) {
  Controller* controller = open_controller();
  if (controller == nullptr) {
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  ++controller->references;
  const HRESULT result = controller->zoom_to(factor);
  controller->lpVtbl->Release(controller->com());
  return result;
}

// The scripted events of a program run (ZELK_STANDIN_EVENTS), raised once from the message loop.
void raise_scripted_events(HWND poster) {
  // Empties the list while taking it, which is what makes the events happen once, however often
  // the backend loads a document.
  auto events = std::exchange(standin().scripted_events, {});
  if (events.empty()) {
    return;
  }
  // The events look for the open view and controller when they run; the window given here just
  // decides where they are posted.
  post(poster, [events = std::move(events)] {
    for (const std::wstring& event : events) {
      // The name ends at the first space and the rest is its argument. Without a space the whole
      // text is the name and the argument is empty.
      const std::size_t space = event.find(L' ');
      const std::wstring name = event.substr(0, space);
      const std::wstring rest = space == std::wstring::npos ? std::wstring() : event.substr(space + 1);
      record("scripted event: " + utf8(event.c_str()));
      if (name == L"navigation-starting") {
        navigation_starting(rest.c_str(), FALSE, 0, nullptr, nullptr);
      } else if (name == L"navigation-completed") {
        // The argument is the word success, told with HTTP status 200, or a number taken as the
        // error status. "navigation-completed 9" thus completes the newest navigation as failed
        // with status 9 and no answer from a server.
        const bool success = rest == L"success";
        navigation_completed(0, success ? TRUE : FALSE,
                             success ? 0 : static_cast<int>(std::wcstol(rest.c_str(), nullptr, 10)), success ? 200 : 0);
      } else if (name == L"new-window") {
        new_window_requested_by_the_page(rest.c_str(), nullptr, nullptr);
      } else if (name == L"zoom") {
        user_zoom(std::wcstod(rest.c_str(), nullptr));
      } else if (name == L"key") {
        const std::size_t split = rest.find(L' ');
        // The key is a decimal number that ends at the space: "key 65 ctrl+shift" presses key 65
        // with both modifiers held.
        const UINT key = static_cast<UINT>(std::wcstoul(rest.c_str(), nullptr, 10));
        const std::string modifiers =
            split == std::wstring::npos ? std::string() : utf8(rest.substr(split + 1).c_str());
        // With alt held Windows reports a key press as a system key, so the kind follows from the
        // modifiers.
        accelerator_key_pressed(modifiers.find("alt") != std::string::npos ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN
                                                                           : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN,
                                key, modifiers, FALSE, nullptr);
      } else if (name == L"document-title") {
        document_title_changed(rest.c_str());
      } else if (name == L"web-message") {
        // The first word is the source and all after it the text, spaces included: "web-message
        // app hi there" sends "hi there" from app. Without a second part the text is empty, not
        // absent.
        const std::size_t split = rest.find(L' ');
        web_message_received(rest.substr(0, split).c_str(),
                             split == std::wstring::npos ? L"" : rest.substr(split + 1).c_str());
      } else {
        // A misspelt name does not stop the events after it, but can be found in the record.
        record("scripted event not known: " + utf8(event.c_str()));
      }
    }
  });
}

}  // namespace

// ---- The loader's entry point and the side door -------------------------------------------------------

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record("CreateCoreWebView2EnvironmentWithOptions(" + utf8(browser_folder) + ", " + utf8(user_data_folder) + ", " +
         (options != nullptr ? "options" : "no options") + ")");
  if (handler == nullptr) {
    return E_POINTER;
  }
  // A failure set under this name refuses the call at once and the handler is not called. A
  // failure set for "environment" lets the call succeed and arrives through the handler instead,
  // so both ways of failing can be tested.
  if (const HRESULT refused = failure_of("CreateCoreWebView2EnvironmentWithOptions"); FAILED(refused)) {
    return refused;
  }
  auto* environment = new Environment();
  // The handler is held until the completion has run. The environment's first reference also
  // belongs to that completion, which is why no further one is added.
  hold(reinterpret_cast<IUnknown*>(handler));
  post(environment->poster, [environment, handler] {
    const HRESULT result = failure_of("environment");
    // On failure the handler gets a null environment. The object exists even then, since its
    // window carries the completion.
    handler->lpVtbl->Invoke(handler, result, SUCCEEDED(result) ? environment->event_arguments() : nullptr);
    let_go(reinterpret_cast<IUnknown*>(handler));
    // Drops the first reference: if the handler did not keep the environment, it and its window go
    // here.
    environment->lpVtbl->Release(environment->com());
  });
  return S_OK;
}

ZELK_STANDIN_API std::size_t zelk_standin_call_count() { return standin().calls.size(); }

ZELK_STANDIN_API const char* zelk_standin_call(std::size_t index) {
  auto& state = standin();
  // The line is copied, so the returned text stays valid while new calls are recorded, up to the
  // next use of this function. An index past the end gives an empty text.
  state.handed_out = index < state.calls.size() ? state.calls[index] : std::string();
  return state.handed_out.c_str();
}

// Clears what one test leaves for the next: the record, the failures and the view version. The
// counts and the lists of live objects stay, as they describe things that still exist.
ZELK_STANDIN_API void zelk_standin_reset() {
  standin().calls.clear();
  standin().failures.clear();
  standin().view_version = NEWEST_VIEW_VERSION;
}

// Set this before the backend queries the view: a newer interface it already obtained goes on
// working.
ZELK_STANDIN_API void zelk_standin_view_version(int newest) { standin().view_version = newest; }

ZELK_STANDIN_API HRESULT zelk_standin_accelerator_key_pressed(int kind, UINT virtual_key, const char* modifiers,
                                                              BOOL repeat, BOOL* handled) {
  return accelerator_key_pressed(kind, virtual_key, modifiers != nullptr ? modifiers : "", repeat, handled);
}

ZELK_STANDIN_API HRESULT zelk_standin_user_zoom(double factor) { return user_zoom(factor); }

ZELK_STANDIN_API double zelk_standin_zoom_factor() {
  const Controller* controller = open_controller();
  // 0 tells that no controller is open.
  return controller != nullptr ? controller->zoom : 0;
}

// Plays a whole context menu: makes the items named, raises the event, writes the resulting menu
// to shown and selects the item whose label is choose. Items the handlers insert or remove are
// therefore part of what comes back.
ZELK_STANDIN_API HRESULT zelk_standin_context_menu_requested(const wchar_t* link, const char* names, const char* choose,
                                                             char* shown, std::size_t shown_size) {
  View* view = open_view();
  if (view == nullptr) {
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  Raised<ContextMenuArgs> raised;
  // The menu is opened on the page the view shows, with its address as it is now.
  raised->target->page_uri = view->source;
  if (link != nullptr) {
    raised->target->has_link = TRUE;
    raised->target->link_uri = link;
  }
  static INT32 next_command = 100;
  const std::string_view listed = names != nullptr ? names : "";
  // Splits the names at their commas. "cut,separator" gives two items with consecutive command
  // ids. As the loop stops at the size, a comma at the end adds nothing, while two commas in a row
  // give an item with an empty name.
  for (std::size_t at = 0; at < listed.size();) {
    const std::size_t comma = std::min(listed.find(',', at), listed.size());
    const std::string name(listed.substr(at, comma - at));
    auto* item = new ContextMenuItem();
    // Widens byte by byte, which is right for the plain ASCII names the control uses.
    item->name = std::wstring(name.begin(), name.end());
    item->label = item->name;
    item->command_id = next_command++;
    if (name == "separator") {
      item->kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
    }
    // The target as the control's own items tell it: their menus come only over such things.
    if (name == "cut" || name == "paste") {
      raised->target->editable = TRUE;
    } else if (name == "saveImageAs") {
      raised->target->kind = COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_IMAGE;
    } else if (name == "saveMediaAs") {
      raised->target->kind = COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_VIDEO;
    }
    // The item's first reference passes to the collection, so it is not released here.
    raised->items->items.push_back(item->com());
    at = comma + 1;
  }
  const HRESULT result =
      view->raise<ICoreWebView2ContextMenuRequestedEventHandler>(CONTEXT_MENU_REQUESTED, raised.args);
  // The menu as the control would show it, unless a handler showed one of its own.
  std::string menu;
  ContextMenuItem* chosen = nullptr;
  // A handler that handled the request showed its own menu, so the text stays empty and nothing
  // can be chosen.
  if (!raised->handled) {
    for (ICoreWebView2ContextMenuItem* raw : raised->items->items) {
      auto* item = self_of<ContextMenuItem>(raw);
      const std::string name = utf8(item->name.c_str());
      const std::string label = utf8(item->label.c_str());
      // A program item is shown with its label, so a menu of copy and an item labelled Open reads
      // "copy,custom:Open".
      menu += (menu.empty() ? "" : ",") + (name == "custom" ? "custom:" + label : name);
      // The labels are compared, which for the control's own items equal their names. If two
      // match, the later one is chosen.
      if (choose != nullptr && label == choose) {
        chosen = item;
      }
    }
  }
  if (shown != nullptr && shown_size > 0) {
    // Cut to fit, with one byte kept for the terminator: a buffer of 5 takes 4 bytes of the menu.
    // A buffer of size 0 is left untouched.
    const std::size_t length = std::min(menu.size(), shown_size - 1);
    std::memcpy(shown, menu.data(), length);
    shown[length] = '\0';
  }
  if (chosen != nullptr) {
    record("ContextMenu chose " + utf8(chosen->label.c_str()));
    // Keeps the item through its handlers, which may take it out of the menu.
    ++chosen->references;
    chosen->selected.raise<ICoreWebView2CustomItemSelectedEventHandler>(chosen->com(), static_cast<IUnknown*>(nullptr));
    chosen->lpVtbl->Release(chosen->com());
  }
  return result;
}

ZELK_STANDIN_API long zelk_standin_objects() { return standin().objects; }
ZELK_STANDIN_API long zelk_standin_handlers_held() { return standin().handlers_held; }
ZELK_STANDIN_API long zelk_standin_handlers_outliving() { return standin().handlers_outliving; }

// Sets or replaces the result of one step, under the names failure_of is asked for. S_OK as the
// result undoes an earlier failure.
ZELK_STANDIN_API void zelk_standin_fail(const char* step, HRESULT result) { standin().failures[step] = result; }

// The exported functions from here on give C names to the functions above. The scripted events use
// those same inner functions, so a test and a program run see the same behaviour.
ZELK_STANDIN_API HRESULT zelk_standin_navigation_starting(const wchar_t* uri, BOOL uri_fails, UINT64 redirect_of,
                                                          BOOL* cancelled, UINT64* id) {
  return navigation_starting(uri, uri_fails, redirect_of, cancelled, id);
}

ZELK_STANDIN_API HRESULT zelk_standin_navigation_completed(UINT64 id, BOOL success, int status, int http_status) {
  return navigation_completed(id, success, status, http_status);
}

ZELK_STANDIN_API HRESULT zelk_standin_navigation_downloads(UINT64 id, int status, BOOL* handled, BOOL* cancelled) {
  return navigation_downloads(id, status, handled, cancelled);
}

ZELK_STANDIN_API HRESULT zelk_standin_new_window_requested(const wchar_t* uri, BOOL* handled, BOOL* window_given) {
  return new_window_requested_by_the_page(uri, handled, window_given);
}

ZELK_STANDIN_API HRESULT zelk_standin_new_window_requested_from(const wchar_t* uri, BOOL user_initiated,
                                                                const wchar_t* frames, BOOL* handled,
                                                                BOOL* window_given) {
  return new_window_requested(uri, user_initiated, frames, handled, window_given);
}

ZELK_STANDIN_API HRESULT zelk_standin_web_message_received(const wchar_t* source, const wchar_t* text) {
  return web_message_received(source, text);
}

ZELK_STANDIN_API HRESULT zelk_standin_document_title_changed(const wchar_t* title) {
  return document_title_changed(title);
}

ZELK_STANDIN_API HRESULT zelk_standin_permission_requested(const wchar_t* uri, int kind, int* state) {
  View* view = open_view();
  if (view == nullptr) {
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  Raised<PermissionRequestedArgs> raised;
  raised->uri = uri != nullptr ? uri : L"";
  raised->kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind);
  const HRESULT result = view->raise<ICoreWebView2PermissionRequestedEventHandler>(PERMISSION_REQUESTED, raised.args);
  if (state != nullptr) {
    *state = static_cast<int>(raised->state);
  }
  return result;
}

ZELK_STANDIN_API HRESULT zelk_standin_basic_authentication_requested(const wchar_t* uri, BOOL* cancelled) {
  View* view = open_view();
  if (view == nullptr) {
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  Raised<BasicAuthenticationArgs> raised;
  raised->uri = uri != nullptr ? uri : L"";
  const HRESULT result =
      view->raise<ICoreWebView2BasicAuthenticationRequestedEventHandler>(BASIC_AUTHENTICATION_REQUESTED, raised.args);
  if (cancelled != nullptr) {
    *cancelled = raised->cancel;
  }
  return result;
}

// The kind is told as given, and nothing but the end of the browser process changes the view.
ZELK_STANDIN_API HRESULT zelk_standin_process_failed(int kind) {
  View* view = open_view();
  if (view == nullptr) {
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  Raised<ProcessFailedArgs> raised;
  raised->kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind);
  // A browser process that ended takes the control with it, so the view is closed before the
  // handlers run and their calls on it are refused. When a render process ends the view stays
  // open, and the backend may reload it.
  if (raised->kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    view->closed = true;  // and so is its controller, whose methods the backend may still call
  }
  return view->raise<ICoreWebView2ProcessFailedEventHandler>(PROCESS_FAILED, raised.args);
}

ZELK_STANDIN_API HRESULT zelk_standin_content_loading(const wchar_t* uri) {
  View* view = open_view();
  if (view == nullptr) {
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  // The address changes before the event, so a handler asking for the source gets the new
  // document's. No navigation needs to be pending for this.
  view->source = uri != nullptr ? uri : L"";
  Raised<ContentLoadingArgs> raised;
  // The newest navigation's id, or 0 if none was started yet.
  raised->id = view->next_navigation - 1;
  return view->raise<ICoreWebView2ContentLoadingEventHandler>(CONTENT_LOADING, raised.args);
}

ZELK_STANDIN_API HRESULT zelk_standin_notification_received(const wchar_t* origin, BOOL* handled) {
  View* view = open_view();
  if (view == nullptr) {
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  Raised<NotificationReceivedArgs> raised;
  raised->origin = origin != nullptr ? origin : L"";
  const HRESULT result = view->raise<ICoreWebView2NotificationReceivedEventHandler>(NOTIFICATION_RECEIVED, raised.args);
  if (handled != nullptr) {
    *handled = raised->handled;
  }
  return result;
}

BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_DETACH) {
    const auto& state = standin();
    // Written to the log alone, since nobody can read the list of calls any more. Numbers above 0
    // show what the program had not released when it ended.
    state.write_log("at exit: " + std::to_string(state.objects) + " objects, " + std::to_string(state.handlers_held) +
                    " handlers held, " + std::to_string(state.handlers_outliving) + " outliving");
  }
  return TRUE;
}
