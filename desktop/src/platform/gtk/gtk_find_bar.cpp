// The find bar: a search field over the top right of the page with the place of the current match
// among all ("3 of 8"), Enter and the down arrow for the next match, Shift+Enter and the up arrow
// for the previous one, around the end of the page, Esc and the close button to leave it.
//
// The engine's find controller tells a count but not which match is the current one, and marks
// only that one; so the page's own document is searched by a script in a world of the program's
// own, which the page's scripts never see: it finds the matches in the text as shown (case and
// runs of white space aside, never across a block), marks them all with the highlight registry
// and the current one in a colour of its own, shows the current one, and answers its place and
// the count; the current match is selected when the bar is left. Each search reads the document
// afresh, so a page that changed is searched as it is now; the next match is the first after the
// current one, wherever that went, and a new search starts at the current match, else at the
// page's selection, else at the first match in view.
#include <string>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

constexpr const char* FIND_BAR_KEY = "zelk-find-bar";
constexpr const char* FIND_WORLD = "zelk-find";

// The page's own matches in yellow, the current one in orange, as browsers mark them.
constexpr const char* HIGHLIGHT_STYLE =
    "::highlight(zelk-find-match) { background-color: #fce94f; color: #000; }\n"
    "::highlight(zelk-find-current) { background-color: #f57900; color: #000; }\n";

enum class Step { search_again = 0, next = 1, previous = -1, finish = 2 };

// Arguments: `query`, the text searched for, and `step`, one of Step. Answers [the current
// match's place from 1, the count], [0, 0] for none.
constexpr const char* FIND_SCRIPT = R"js(
const MATCH = 'zelk-find-match', CURRENT = 'zelk-find-current', LIMIT = 10000;
const state = globalThis.zelkFind ?? (globalThis.zelkFind = { current: null });
const marks = globalThis.CSS && CSS.highlights;
// The engine repaints what a highlight loses, not what a registry drops: emptied, then dropped.
const drop = (name) => { marks.get(name)?.clear(); marks.delete(name); };
const unmark = () => { if (marks) { drop(MATCH); drop(CURRENT); } };
if (step === 2 || !query) {
  unmark();
  // Leaving the bar selects the current match, as browsers do; while it is open the page's
  // selection stays as it was (taking it would take the bar's text out of its selection too).
  if (step === 2 && state.current && state.current.startContainer.isConnected) {
    getSelection().removeAllRanges();
    getSelection().addRange(state.current);
  }
  state.current = null;
  return [0, 0];
}
const isSpace = (c) => c === ' ' || c === '\n' || c === '\t' || c === '\r' || c === '\f';
const fold = (text) => {
  let out = '';
  for (const c of text) {
    const lower = c.toLowerCase();
    out += lower.length === c.length ? lower : c;
  }
  return out;
};
// The shown text, one string: white space runs as one space, a line break between blocks.
const SKIPPED = new Set(['script', 'style', 'noscript', 'template', 'head', 'textarea', 'select', 'iframe', 'object']);
let text = '';
const nodes = [];
const offsets = [];
let space = true;
const lineBreak = () => {
  if (text !== '' && !text.endsWith('\n')) {
    text += '\n';
    nodes.push(null);
    offsets.push(0);
  }
  space = true;
};
const children = (node) => {
  if (node.shadowRoot) return node.shadowRoot.childNodes;
  if (node.localName === 'slot') {
    const assigned = node.assignedNodes({ flatten: true });
    if (assigned.length > 0) return assigned;
  }
  return node.childNodes;
};
const walk = (list, shown) => {
  for (const node of list) {
    if (node.nodeType === Node.TEXT_NODE) {
      if (!shown) continue;
      const data = node.data;
      for (let i = 0; i < data.length; i++) {
        if (isSpace(data[i])) {
          if (space) continue;
          text += ' ';
          space = true;
        } else {
          text += data[i];
          space = false;
        }
        nodes.push(node);
        offsets.push(i);
      }
    } else if (node.nodeType === Node.ELEMENT_NODE && !SKIPPED.has(node.localName)) {
      const style = getComputedStyle(node);
      if (style.display === 'none' || style.contentVisibility === 'hidden') continue;
      const block = style.display !== 'contents' && !style.display.startsWith('inline');
      if (block || node.localName === 'br') lineBreak();
      walk(children(node), style.visibility === 'visible');
      if (block) lineBreak();
    }
  }
};
walk(document.body ? [document.body] : [], true);
const needle = fold(query.replace(/\s+/g, ' '));
const haystack = fold(text);
const starts = [];
for (let at = haystack.indexOf(needle); at !== -1 && starts.length < LIMIT; at = haystack.indexOf(needle, at + needle.length)) {
  starts.push(at);
}
const rangeOf = (at) => {
  const range = new Range();
  const end = at + needle.length - 1;
  range.setStart(nodes[at], offsets[at]);
  range.setEnd(nodes[end], offsets[end] + 1);
  return range;
};
const ranges = starts.map(rangeOf);
if (ranges.length === 0) {
  unmark();
  state.current = null;
  return [0, 0];
}
// Where a match starts against a point: -1 before it, 0 at it, 1 after it.
const against = (point, range) => point.comparePoint(range.startContainer, range.startOffset);
let anchor = null;
if (state.current && state.current.startContainer.isConnected) {
  anchor = new Range();
  anchor.setStart(state.current.startContainer, state.current.startOffset);
} else {
  const selection = getSelection();
  if (selection.rangeCount > 0 && document.contains(selection.getRangeAt(0).startContainer)) {
    anchor = selection.getRangeAt(0).cloneRange();
    anchor.collapse(true);
  }
}
let index;
if (anchor && step === 1) {
  index = ranges.findIndex((range) => against(anchor, range) > 0);
  if (index < 0) index = 0;
} else if (anchor && step === -1) {
  index = ranges.findLastIndex((range) => against(anchor, range) < 0);
  if (index < 0) index = ranges.length - 1;
} else if (anchor) {
  index = ranges.findIndex((range) => against(anchor, range) >= 0);
  if (index < 0) index = 0;
} else {
  // Nothing to start from: the first match not above the view.
  index = ranges.findIndex((range) => range.getBoundingClientRect().bottom >= 0);
  if (index < 0) index = 0;
}
const current = ranges[index];
state.current = current;
if (marks && globalThis.Highlight) {
  unmark();
  marks.set(MATCH, new Highlight(...ranges.filter((range) => range !== current)));
  const mark = new Highlight(current);
  mark.priority = 1;
  marks.set(CURRENT, mark);
}
const outside = (rect) => rect.top < 0 || rect.bottom > innerHeight || rect.left < 0 || rect.right > innerWidth;
if (outside(current.getBoundingClientRect())) {
  const holder = current.startContainer.parentElement;
  if (holder) holder.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  const rect = current.getBoundingClientRect();
  if (outside(rect)) {
    scrollBy(rect.left < 0 || rect.right > innerWidth ? rect.left - innerWidth / 2 : 0,
      rect.top < 0 || rect.bottom > innerHeight ? rect.top - innerHeight / 2 : 0);
  }
}
return [index + 1, ranges.length];
)js";

// Owned by the view. The bar's widgets may go first (with the window): the bar is then null.
struct FindBar {
  FindBar(WebKitWebView* owner, GtkWidget* box) : view(owner) { g_set_weak_pointer(&bar, box); }
  ~FindBar() { g_clear_weak_pointer(&bar); }
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  WebKitWebView* view;
  GtkWidget* bar = nullptr;
  GtkWidget* entry = gtk_search_entry_new();
  GtkWidget* count = gtk_label_new("");
};

FindBar* find_bar_of(WebKitWebView* view) {
  return static_cast<FindBar*>(g_object_get_data(G_OBJECT(view), FIND_BAR_KEY));
}

void show_count(const FindBar& find, std::size_t current, std::size_t matches) {
  const WebViewOptions* options = options_of(find.view);
  const std::string text =
      options != nullptr && options->chrome.match_count_text ? options->chrome.match_count_text(current, matches) : "";
  gtk_label_set_text(GTK_LABEL(find.count), text.c_str());
}

// The script's answer, for the bar of the view if both are still there and the text is still
// the one searched for (a later search answers for a later text); none is shown for no text.
void on_searched(GObject* source, GAsyncResult* result, gpointer data) {
  GCharPtr searched(static_cast<gchar*>(data));
  GError* raw_error = nullptr;
  auto answer =
      adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
  GErrorPtr error(raw_error);
  FindBar* find = find_bar_of(WEBKIT_WEB_VIEW(source));
  if (!searched || find == nullptr || find->bar == nullptr ||
      g_strcmp0(gtk_entry_get_text(GTK_ENTRY(find->entry)), searched.get()) != 0) {
    return;
  }
  if (!answer || !jsc_value_is_array(answer.get())) {
    gtk_label_set_text(GTK_LABEL(find->count), "");
    return;
  }
  const auto number = [&](guint index) {
    auto value = adopt(jsc_value_object_get_property_at_index(answer.get(), index));
    const double read = value && jsc_value_is_number(value.get()) ? jsc_value_to_double(value.get()) : 0;
    return read > 0 ? static_cast<std::size_t>(read) : std::size_t{0};
  };
  show_count(*find, number(0), number(1));
}

void run(FindBar& find, Step how) {
  const gchar* text = gtk_entry_get_text(GTK_ENTRY(find.entry));
  const bool leaving = how == Step::finish;
  const std::string query = leaving || text == nullptr ? "" : text;
  if (query.empty()) {
    gtk_label_set_text(GTK_LABEL(find.count), "");
  }
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "query", "s", query.c_str());
  g_variant_dict_insert(&arguments, "step", "i", static_cast<gint32>(how));
  webkit_web_view_call_async_javascript_function(find.view, FIND_SCRIPT, -1, g_variant_dict_end(&arguments), FIND_WORLD,
                                                 nullptr, nullptr, on_searched,
                                                 query.empty() ? nullptr : g_strdup(query.c_str()));
}

void step(FindBar& find, bool forward) {
  const gchar* text = gtk_entry_get_text(GTK_ENTRY(find.entry));
  if (text != nullptr && *text != '\0') {
    run(find, forward ? Step::next : Step::previous);
  }
}

void leave(FindBar& find) {
  run(find, Step::finish);
  gtk_widget_hide(find.bar);
  gtk_widget_grab_focus(GTK_WIDGET(find.view));
}

GtkWidget* icon_button(const char* icon, const char* tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_widget_set_can_focus(button, FALSE);
  return button;
}

gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& find = *static_cast<FindBar*>(data);
  const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
  if (enter || event->keyval == GDK_KEY_Down || event->keyval == GDK_KEY_Up) {
    step(find, event->keyval == GDK_KEY_Up ? false : !(enter && (event->state & GDK_SHIFT_MASK) != 0));
    return TRUE;
  }
  return FALSE;
}

// A new document has none of the marks: a bar that is open searches it again.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  FindBar* find = find_bar_of(view);
  if (event == WEBKIT_LOAD_FINISHED && find != nullptr && find->bar != nullptr && gtk_widget_get_visible(find->bar)) {
    run(*find, Step::search_again);
  }
}

}  // namespace

void add_find_bar(WebKitWebView* view, GtkOverlay* overlay) {
  auto* find = new FindBar(view, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6));
  g_object_set_data_full(G_OBJECT(view), FIND_BAR_KEY, find, [](gpointer data) { delete static_cast<FindBar*>(data); });

  GtkWidget* previous_button = icon_button("go-up-symbolic", "Previous match");
  GtkWidget* next_button = icon_button("go-down-symbolic", "Next match");
  GtkWidget* close = icon_button("window-close-symbolic", "Close");
  gtk_entry_set_width_chars(GTK_ENTRY(find->entry), 24);
  gtk_label_set_width_chars(GTK_LABEL(find->count), 11);
  for (GtkWidget* child : {find->entry, find->count, previous_button, next_button, close}) {
    gtk_box_pack_start(GTK_BOX(find->bar), child, FALSE, FALSE, 0);
    gtk_widget_show(child);
  }
  gtk_style_context_add_class(gtk_widget_get_style_context(find->bar), "app-notification");
  gtk_widget_set_halign(find->bar, GTK_ALIGN_END);
  gtk_widget_set_valign(find->bar, GTK_ALIGN_START);
  // Hidden until asked for, even when the window shows all it holds.
  gtk_widget_set_no_show_all(find->bar, TRUE);
  gtk_overlay_add_overlay(overlay, find->bar);

  WebKitUserStyleSheet* style = webkit_user_style_sheet_new(HIGHLIGHT_STYLE, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view), style);
  webkit_user_style_sheet_unref(style);

  g_signal_connect(
      find->entry, "search-changed",
      G_CALLBACK(+[](GtkSearchEntry*, gpointer data) { run(*static_cast<FindBar*>(data), Step::search_again); }), find);
  g_signal_connect(find->entry, "key-press-event", G_CALLBACK(on_entry_key), find);
  g_signal_connect(find->entry, "stop-search",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer data) { leave(*static_cast<FindBar*>(data)); }), find);
  g_signal_connect(find->entry, "next-match",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer data) { step(*static_cast<FindBar*>(data), true); }), find);
  g_signal_connect(find->entry, "previous-match",
                   G_CALLBACK(+[](GtkSearchEntry*, gpointer data) { step(*static_cast<FindBar*>(data), false); }),
                   find);
  g_signal_connect(previous_button, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer data) { step(*static_cast<FindBar*>(data), false); }), find);
  g_signal_connect(next_button, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer data) { step(*static_cast<FindBar*>(data), true); }), find);
  g_signal_connect(close, "clicked",
                   G_CALLBACK(+[](GtkButton*, gpointer data) { leave(*static_cast<FindBar*>(data)); }), find);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

void show_find_bar(WebKitWebView* view) {
  FindBar* find = find_bar_of(view);
  if (find == nullptr || find->bar == nullptr) {
    return;
  }
  gtk_widget_show(find->bar);
  gtk_widget_grab_focus(find->entry);
  // What was searched for last is selected, so that typing replaces it. An entry that is being
  // shown again takes its focus with the cursor where it was left, once it is mapped.
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer entry) -> gboolean {
        if (gtk_widget_has_focus(GTK_WIDGET(entry))) {
          gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
        }
        return G_SOURCE_REMOVE;
      },
      g_object_ref(find->entry), g_object_unref);
  run(*find, Step::search_again);
}

}  // namespace zelk::gtk
