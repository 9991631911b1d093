#pragma once
// The privacy-policy agreement: the policy of the person's language,
// formatted, with Accept and Deny. It keeps no record of the answer; its
// result is all it gives.

#include "account/policy_document.h"
#include "platform/gui/cdialog.h"

class CAgreeDialog : public platform::CDialog {
 public:
  static constexpr int IDD = 131;

  explicit CAgreeDialog(platform::CDialog* parent = nullptr);

 protected:
  bool OnInitDialog() override;

 private:
  // Where the policy view has got to in the document; it starts again at
  // every opening.
  account::PolicyStream m_policyStream;
};
