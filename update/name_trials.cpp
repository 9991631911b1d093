#include "update/name_trials.h"

#include "update/temporary_names.h"

namespace update {

NameTrials::~NameTrials() {
  m_folder.reset();
  // A folder left by a failed removal goes with the next run's sweep.
  if (m_root && !m_folderName.empty()) (void)m_root->removeDirectory(m_folderName);
}

bool NameTrials::canCreate(std::string_view name) {
  if (!m_folder && m_root) {
    m_folder = m_root->createTemporaryDirectory(kDownloadTemporaryPrefix, m_folderName).orNothing();
  }
  return m_folder && m_folder->canCreate(name);
}

}  // namespace update
