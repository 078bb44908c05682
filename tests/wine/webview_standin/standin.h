// The stand-in web view control's side door for tests. The stand-in is a WebView2Loader.dll of
// our own: CreateCoreWebView2EnvironmentWithOptions hands out an environment, a controller, a
// view and its settings that behave as the control's documentation says for the calls the
// backend makes, record every call (one line each, oldest first), and answer every other method
// with E_NOTIMPL (recorded as "not implemented: <interface> slot <n>"). Through this side door a
// test reads the record and the counts, makes a creation step fail, and raises the control's
// events on the newest open view, as the control would, through every handler added for them.
//
// A program that cannot reach the side door (zelk-desktop.exe) is driven by the environment:
//   ZELK_STANDIN_LOG     a file that receives every recorded line as it happens (line breaks and
//                        backslashes escaped as \n, \r and \\), and at process exit the line
//                        "at exit: <objects> objects, <held> handlers held, <outliving> outliving"
//   ZELK_STANDIN_FAIL    "<step>=<HRESULT in hex>", as zelk_standin_fail takes it
//   ZELK_STANDIN_EVENTS  events raised once, from the message loop, after the first
//                        NavigateToString, separated by "|": "navigation-starting <uri>",
//                        "navigation-completed success" or "navigation-completed <web error
//                        status>" (the newest navigation, as a number), "new-window <uri>",
//                        "web-message <source> <text>", "document-title <title>", "zoom <factor>"
//                        (the user zooms with the control's keys), "key <virtual key> [<modifiers>]"
//                        (a key pressed in the view, as zelk_standin_accelerator_key_pressed)
#pragma once

#include <windows.h>

#include <cstddef>

#ifdef ZELK_STANDIN_BUILD
#define ZELK_STANDIN_API extern "C" __declspec(dllexport)
#else
#define ZELK_STANDIN_API extern "C"
#endif

// The record. A line stays valid until the next call into the stand-in.
ZELK_STANDIN_API std::size_t zelk_standin_call_count();
ZELK_STANDIN_API const char* zelk_standin_call(std::size_t index);
// Forgets the record and every injected failure (the counts are the objects' own).
ZELK_STANDIN_API void zelk_standin_reset();

// Stand-in objects alive (environments, controllers, views, settings, event arguments).
ZELK_STANDIN_API long zelk_standin_objects();
// References the stand-in holds on the backend's handlers (added and not removed, completions
// not yet delivered).
ZELK_STANDIN_API long zelk_standin_handlers_held();
// Handlers the stand-in let go of that somebody else still held a reference to.
ZELK_STANDIN_API long zelk_standin_handlers_outliving();

// Makes a step fail with `result`: "CreateCoreWebView2EnvironmentWithOptions" (the call itself
// returns it, no completion follows), "environment" or "controller" (the completion reports it).
ZELK_STANDIN_API void zelk_standin_fail(const char* step, HRESULT result);

// The events, raised synchronously. Each returns the first failure a handler returned (S_OK
// when none did), or HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when no view is open, and reports what
// the handlers left in the event's arguments.
//
// A navigation starts with a new id (`redirect_of` 0), or goes on to a redirect hop of the
// navigation `redirect_of` names, keeping its id; `id` receives it. One that nobody cancelled
// becomes the view's address when it completes with a committed document: a success, or a
// failure with the server's `http_status` (0: no answer). `status` is a
// COREWEBVIEW2_WEB_ERROR_STATUS value; `id` 0 completes the newest navigation started.
ZELK_STANDIN_API HRESULT zelk_standin_navigation_starting(const wchar_t* uri, BOOL uri_fails, UINT64 redirect_of,
                                                          BOOL* cancelled, UINT64* id);
ZELK_STANDIN_API HRESULT zelk_standin_navigation_completed(UINT64 id, BOOL success, int status, int http_status);
// The navigation `id` (0: the newest started) is answered with a download: DownloadStarting for
// its address, the view keeping its document and address, then the navigation completes as
// failed with `status`. `handled` and `cancelled` receive what the handlers left in
// DownloadStarting's arguments (the control's own download UI shows unless one of them is set).
ZELK_STANDIN_API HRESULT zelk_standin_navigation_downloads(UINT64 id, int status, BOOL* handled, BOOL* cancelled);
// From the main frame (the view's address), in a user's gesture.
ZELK_STANDIN_API HRESULT zelk_standin_new_window_requested(const wchar_t* uri, BOOL* handled, BOOL* window_given);
// From the frame whose address `frames` names first, held by the frames it names next, one a
// line, up to the main frame; null: the control cannot tell (get_OriginalSourceFrameInfo fails).
ZELK_STANDIN_API HRESULT zelk_standin_new_window_requested_from(const wchar_t* uri, BOOL user_initiated,
                                                                const wchar_t* frames, BOOL* handled,
                                                                BOOL* window_given);
// A null `text` is a message that is not a text (JSON only).
ZELK_STANDIN_API HRESULT zelk_standin_web_message_received(const wchar_t* source, const wchar_t* text);
// The main frame's document now has `title` (the view's address stays).
ZELK_STANDIN_API HRESULT zelk_standin_document_title_changed(const wchar_t* title);
// `kind` and `state` are COREWEBVIEW2_PERMISSION_KIND and COREWEBVIEW2_PERMISSION_STATE values.
ZELK_STANDIN_API HRESULT zelk_standin_permission_requested(const wchar_t* uri, int kind, int* state);
ZELK_STANDIN_API HRESULT zelk_standin_basic_authentication_requested(const wchar_t* uri, BOOL* cancelled);
// `kind` is a COREWEBVIEW2_PROCESS_FAILED_KIND value. For the browser process, the view and its
// controller are closed first, as the control closes them: their methods then fail.
ZELK_STANDIN_API HRESULT zelk_standin_process_failed(int kind);

// The newest ICoreWebView2_N that views answer from now on (an older runtime's view answers no
// newer one); 24 at the start and after zelk_standin_reset.
ZELK_STANDIN_API void zelk_standin_view_version(int newest);
// A key pressed while the view has the focus, raised on the newest open controller as
// AcceleratorKeyPressed: `kind` a COREWEBVIEW2_KEY_EVENT_KIND value, `modifiers` any of "ctrl",
// "shift" and "alt" joined by "+", held in the thread's keyboard state (GetKeyState) while the
// handlers run; `repeat` for a key held down. `handled` receives what they left.
ZELK_STANDIN_API HRESULT zelk_standin_accelerator_key_pressed(int kind, UINT virtual_key, const char* modifiers,
                                                              BOOL repeat, BOOL* handled);
// The user zooms with the control's own keys: the newest open controller's zoom factor becomes
// `factor`, and ZoomFactorChanged follows if it changed. put_ZoomFactor changes it the same way.
ZELK_STANDIN_API HRESULT zelk_standin_user_zoom(double factor);
// The newest open controller's zoom factor (0 when none is open).
ZELK_STANDIN_API double zelk_standin_zoom_factor();
// The user asks for the context menu over a link (`link` null: over the page), whose items the
// control would show are `names` (its item names, comma-separated; "separator" is one). `shown`
// receives the menu the handlers leave (the items' names, a program's own item as
// "custom:<label>"; empty when a handler showed a menu of its own), and then the item labelled
// `choose` (null: none) is chosen, which raises CustomItemSelected for a program's item.
ZELK_STANDIN_API HRESULT zelk_standin_context_menu_requested(const wchar_t* link, const char* names, const char* choose,
                                                             char* shown, std::size_t shown_size);
// A new main-frame document at `uri` starts loading: the view's address is `uri` from here on.
ZELK_STANDIN_API HRESULT zelk_standin_content_loading(const wchar_t* uri);
// A page of `origin` shows a notification; `handled` receives whether a handler took it over
// from the control.
ZELK_STANDIN_API HRESULT zelk_standin_notification_received(const wchar_t* origin, BOOL* handled);
