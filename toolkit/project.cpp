#include "toolkit/project.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "toolkit/binding.h"

struct _TkProject {
  GObject parent_instance;
  char** arguments;
  char* ui_library;
};

G_DEFINE_TYPE(TkProject, tk_project, G_TYPE_OBJECT)

static void tk_project_finalize(GObject* object) {
  TkProject* self = TK_PROJECT(object);
  g_strfreev(self->arguments);
  g_free(self->ui_library);
  G_OBJECT_CLASS(tk_project_parent_class)->finalize(object);
}

static void tk_project_class_init(TkProjectClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = tk_project_finalize;
}

static void tk_project_init(TkProject* self) {
  self->arguments = g_new0(char*, 1);
  self->ui_library = nullptr;
}

TkProject* tk_project_new(void) { return TK_PROJECT(g_object_new(tk_project_get_type(), nullptr)); }

void tk_project_set_entrypoint_arguments(TkProject* self, char** arguments) {
  g_return_if_fail(TK_IS_PROJECT(self));
  g_strfreev(self->arguments);
  self->arguments = arguments ? g_strdupv(arguments) : g_new0(char*, 1);
}

void tk_project_set_ui_library(TkProject* self, const char* path) {
  g_return_if_fail(TK_IS_PROJECT(self));
  g_free(self->ui_library);
  self->ui_library = g_strdup(path);
}

namespace toolkit {

// Whatever the current directory or the name the executable was started by.
std::string installedPath(const std::string& relative) {
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return relative;
  std::string path(exe, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + relative;
}

void runProject(TkProject* project, TkView* view) {
  std::string path = project->ui_library ? project->ui_library : installedPath("lib/libtembrinvpn-ui.so");
  // Kept loaded for the life of the process: its code runs until exit.
  void* ui = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto entry = ui ? reinterpret_cast<ToolkitUiMain>(::dlsym(ui, kUiEntryPoint)) : nullptr;
  if (!entry) {
    g_printerr("cannot start the UI code %s: %s\n", path.c_str(), ::dlerror());
    ::exit(1);
  }
  Binding::attach(view);
  entry(static_cast<int>(g_strv_length(project->arguments)), project->arguments);
}

}  // namespace toolkit
