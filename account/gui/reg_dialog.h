#pragma once
// The user registration form. On OK with every required field filled it
// sends the details through the caller's request object and writes the
// outcome to the caller's registration result; Cancel sends nothing.

#include <cstdint>
#include <string>

#include "account/registration.h"
#include "net/http_request.h"
#include "platform/gui/cdialog.h"

class CRegDialog : public platform::CDialog {
 public:
  static constexpr int IDD = 129;

  explicit CRegDialog(platform::CDialog* parent = nullptr);
  ~CRegDialog() override;

  // Fields, in declared order; the texts follow their edits through data
  // exchange. Both links belong to the caller.
  std::u16string m_name;
  std::u16string m_company;
  std::u16string m_address1;
  std::u16string m_address2;
  std::u16string m_phone;
  std::u16string m_fax;
  std::u16string m_email;
  net::HttpRequest* m_request = nullptr;
  int32_t* m_result = nullptr;
  std::u16string m_zip;
  std::u16string m_distributor;

 protected:
  void DoDataExchange(platform::CDataExchange* pDX) override;
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 private:
  // In the order the server reads them.
  account::RegistrationDetails details() const;
  void submit();

  bool m_submitting = false;
};
