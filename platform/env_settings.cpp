/*
 * Holds the one settings object, created with its defaults on first use.
 */
#include "platform/env_settings.h"

namespace vesk {

EnvSettings& env_settings() {
  static EnvSettings settings;
  return settings;
}

}  // namespace vesk
