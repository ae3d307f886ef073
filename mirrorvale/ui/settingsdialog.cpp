/*
 * Builds, relabels and shows the single Settings dialog that SettingsDialog returns as a
 * function-local static. CreateSettingsDialog must run first, because the other methods
 * dereference the controls it stores. ShowSettingsDialog refreshes the texts and loads the
 * fast-mode check, then runs the form modally under a device-change hold. When the form closes, it
 * saves the language if the combo changed it, then applies and saves the fast mode whatever its
 * value.
 */
#include "mirrorvale/ui/settingsdialog.h"

#include "clone/core/clonecontext.h"
#include "lib/os/langtable.h"
#include "mirrorvale/app/model/appsettings.h"
#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/ui/combolanguage.h"
#include "mirrorvale/ui/dialogs.h"

using namespace fw;

namespace mvdlg {

clSettingsDialog& SettingsDialog() {
  static clSettingsDialog dialog;
  return dialog;
}

bool clSettingsDialog::CreateSettingsDialog() {
  form_ = new TSettingsForm(Application);
  form_->Name = L"SettingsDialog";
  form_->SetCaption(L"Settings");
  form_->Font.SetName(MainFontName());
  form_->Font.SetHeight(-14);
  form_->Font.SetColor(clBlack);
  form_->SetColor(clWhite);
  form_->SetFormStyle(fsStayOnTop);
  form_->SetBorderStyle(bsNone);
  form_->DoubleBuffered = true;
  form_->SetClientSize(480, 250);
  CreateFrameShape(form_, 1, clBlack);

  CreateRectShape(form_, 0, 1, 80, 478, 0x333333);
  TImage* logo = CreateResourceImage(form_, 21411, 2);
  // When the logo cannot be created, creation stops here and every control made so far stays on
  // the form.
  if (!logo) return false;
  logo->SetBounds(22, 10, logo->Width(), logo->Height());
  auto* title = new TLabel(form_);
  title->Name = L"Title";
  title->SetParent(form_);
  title->SetParentFont(false);
  title->Font.SetName(L"Arial");
  title->Font.SetStyle(fsBold);
  title->Font.SetHeight(24);
  title->Font.SetColor(clWhite);
  title->SetAutoSize(true);
  title->SetTransparent(true);
  title->SetCaption(L"Settings");
  title->SetBounds(370, 47, title->Width(), title->Height());
  CreateRectShape(form_, 190, 1, 2, 478, clBlack);
  AddFormMoveStrip(form_, 480, 80);

  close_ = CreateDialogButton(form_);
  if (!close_) return false;
  close_->Name = L"CloseButton";
  close_->SetBounds(360, 205, 101, 31);
  // The handler receives this object as `self`, so Close closes this dialog's form.
  close_->SetOnClick([](void* self, TObject*) { static_cast<clSettingsDialog*>(self)->form_->Close(); }, this);

  caption_ = new TLabel(form_);
  caption_->Name = L"LanguageCaption";
  caption_->SetParent(form_);
  caption_->SetTransparent(true);
  caption_->SetBounds(24, 100, caption_->Width(), caption_->Height());

  combo_ = new TLanguageCombo(form_);
  combo_->Name = L"LanguageCombo";
  combo_->SetParent(form_);
  combo_->SetParentFont(false);
  combo_->Font.SetHeight(-14);
  combo_->SetCursor(crHandPoint);
  combo_->SetBounds(24, 98, 145, 200);
  // Creation fails when the combo cannot be filled with languages.
  if (!FillLanguageCombo(combo_, 20001)) return false;
  // A new choice applies at once rather than when the dialog closes.
  combo_->OnChange.Bind([](void* self, TObject*) { static_cast<clSettingsDialog*>(self)->OnLanguageComboChange(); },
                        this);

  fast_ = CreateCheckBox(form_);
  if (!fast_) return false;
  fast_->Name = L"FastCheck";
  // The check pictures key their background on magenta, which shows unless drawn transparent.
  fast_->SetTransparent(true);
  fast_->SetBounds(24, 152, fast_->Width(), fast_->Height());
  fastLabel_ = new TLabel(form_);
  fastLabel_->Name = L"FastLabel";
  fastLabel_->SetParent(form_);
  fastLabel_->SetTransparent(true);
  fastLabel_->SetBounds(44, 152, fastLabel_->Width(), fastLabel_->Height());
  form_->SetVisible(false);
  return true;
}

void clSettingsDialog::ApplySettingsDialogLanguage() {
  form_->SetBiDiMode(bdLeftToRight);
  ApplyLanguageFont(form_->Font);
  ApplyLanguageFont(caption_->Font);
  ApplyLanguageFont(fastLabel_->Font);
  ApplyLanguageFont(close_);
  caption_->SetCaption(LangText(20007));
  // The combo starts 8 px right of the caption, whose width depends on the current language.
  combo_->SetLeft(caption_->Left() + caption_->Width() + 8);
  SelectCurrentLanguageItem(combo_);
  fastLabel_->SetCaption(LangText(20035));
  close_->SetCaption(LangText(20006));
}

void clSettingsDialog::ShowSettingsDialog() {
  DialogHost().ShowDialogMask(true);
  languageChanged_ = false;
  ApplySettingsDialogLanguage();
  fast_->SetChecked(GetCloneFastMode());
  CenterOnMainForm(form_);
  // The hold lives until the function returns, so it covers the modal loop and the saving after
  // it.
  clDeviceChangeHold hold;
  form_->ShowModal();
  // The language is saved only when it changed, while fast mode is always applied and saved.
  if (languageChanged_) SaveLanguageSetting(GetCurrentLangCode());
  bool fast = fast_->GetChecked();
  SetCloneFastMode(fast);
  SaveFastModeSetting(fast);
  DialogHost().ShowDialogMask(false);
}

// When the selected language cannot be applied, nothing is relabelled and no save is marked.
void clSettingsDialog::OnLanguageComboChange() {
  if (!ApplySelectedLanguage(combo_)) return;
  DialogHost().ApplyLanguage();
  ApplyDialogsLanguage();
  languageChanged_ = true;
}

}  // namespace mvdlg
