// A SANE backend for tests: one sheet-fed device ("lanternfake:0" through
// SANE's loader, which adds the backend's name), whose only
// option is its scan source (a flatbed, a one-sided and a duplex feeder). Each
// source it is set to is appended as a line to the file named by
// LANTERN_FAKE_SANE_LOG, so that a test can see what the scanner layer chose.
// It scans nothing: every start finds the feeder empty.
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const SANE_String_Const kSources[] = {"Flatbed", "ADF Front", "ADF Duplex", nullptr};
const SANE_Device kDevice = {"0", "Lantern", "Fake duplex", "sheetfed scanner"};
const SANE_Device* kDevices[] = {&kDevice, nullptr};

SANE_Option_Descriptor options[2];
char source[32] = "Flatbed";
int handleToken = 0;

void describeOptions() {
  std::memset(options, 0, sizeof(options));
  options[0].name = "";
  options[0].title = SANE_TITLE_NUM_OPTIONS;
  options[0].type = SANE_TYPE_INT;
  options[0].size = sizeof(SANE_Word);
  options[0].cap = SANE_CAP_SOFT_DETECT;
  options[1].name = SANE_NAME_SCAN_SOURCE;
  options[1].title = SANE_TITLE_SCAN_SOURCE;
  options[1].type = SANE_TYPE_STRING;
  options[1].size = sizeof(source);
  options[1].cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
  options[1].constraint_type = SANE_CONSTRAINT_STRING_LIST;
  options[1].constraint.string_list = kSources;
}

void logSource() {
  const char* path = std::getenv("LANTERN_FAKE_SANE_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", source);
    std::fclose(f);
  }
}

}  // namespace

extern "C" {

SANE_Status sane_lanternfake_init(SANE_Int* version, SANE_Auth_Callback) {
  if (version) *version = SANE_VERSION_CODE(1, 0, 0);
  describeOptions();
  return SANE_STATUS_GOOD;
}

void sane_lanternfake_exit() {}

SANE_Status sane_lanternfake_get_devices(const SANE_Device*** list, SANE_Bool) {
  *list = kDevices;
  return SANE_STATUS_GOOD;
}

SANE_Status sane_lanternfake_open(SANE_String_Const name, SANE_Handle* handle) {
  if (name[0] && std::strcmp(name, kDevice.name) != 0) return SANE_STATUS_INVAL;
  std::strcpy(source, "Flatbed");
  *handle = &handleToken;
  return SANE_STATUS_GOOD;
}

void sane_lanternfake_close(SANE_Handle) {}

const SANE_Option_Descriptor* sane_lanternfake_get_option_descriptor(SANE_Handle, SANE_Int index) {
  return index >= 0 && index < 2 ? &options[index] : nullptr;
}

SANE_Status sane_lanternfake_control_option(SANE_Handle, SANE_Int index, SANE_Action action, void* value,
                                            SANE_Int* info) {
  if (info) *info = 0;
  if (index == 0 && action == SANE_ACTION_GET_VALUE) {
    *static_cast<SANE_Word*>(value) = 2;
    return SANE_STATUS_GOOD;
  }
  if (index != 1) return SANE_STATUS_INVAL;
  if (action == SANE_ACTION_GET_VALUE) {
    std::memcpy(value, source, sizeof(source));
    return SANE_STATUS_GOOD;
  }
  if (action != SANE_ACTION_SET_VALUE) return SANE_STATUS_INVAL;
  const char* wanted = static_cast<const char*>(value);
  for (const SANE_String_Const* s = kSources; *s; ++s) {
    if (std::strcmp(*s, wanted) == 0) {
      std::snprintf(source, sizeof(source), "%s", *s);
      logSource();
      return SANE_STATUS_GOOD;
    }
  }
  return SANE_STATUS_INVAL;
}

SANE_Status sane_lanternfake_get_parameters(SANE_Handle, SANE_Parameters*) { return SANE_STATUS_INVAL; }
SANE_Status sane_lanternfake_start(SANE_Handle) { return SANE_STATUS_NO_DOCS; }
SANE_Status sane_lanternfake_read(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int* length) {
  *length = 0;
  return SANE_STATUS_EOF;
}
void sane_lanternfake_cancel(SANE_Handle) {}
SANE_Status sane_lanternfake_set_io_mode(SANE_Handle, SANE_Bool) { return SANE_STATUS_UNSUPPORTED; }
SANE_Status sane_lanternfake_get_select_fd(SANE_Handle, SANE_Int*) { return SANE_STATUS_UNSUPPORTED; }

}  // extern "C"
