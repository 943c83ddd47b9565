// The one open dialog, chosen by the root's modal id.
import { useState } from "react";
import type { BatchResult, ModalId, UiSettings, UpdateSettings } from "../lib/settings";
import { AboutDialog } from "./AboutDialog";
import { AdvancedSettingsDialog } from "./AdvancedSettingsDialog";
import { ConsoleDialog } from "./ConsoleDialog";
import { GuidanceDialog, type GuideTab } from "./GuidanceDialog";
import { ExitDialog, ProgressDialog, SuccessDialog } from "./SimpleDialogs";

interface Props {
  modal: ModalId;
  setModal: (modal: ModalId) => void;
  settings: UiSettings;
  update: UpdateSettings;
  currentFile: string;
  result: BatchResult;
  onCancelBatch: () => void;
  onConvertMore: () => void;
}

export function Dialogs({ modal, setModal, settings, update, currentFile, result, onCancelBatch, onConvertMore }: Props) {
  const [guideTab, setGuideTab] = useState<GuideTab>("guide");
  const close = () => setModal("none");
  return (
    <>
      <ExitDialog open={modal === "confirmClose"} onClose={close} />
      <GuidanceDialog open={modal === "help"} onClose={close} tab={guideTab} setTab={setGuideTab} />
      <ConsoleDialog open={modal === "log"} onClose={close} />
      <ProgressDialog open={modal === "progress"} currentFile={currentFile} onCancel={onCancelBatch} />
      <SuccessDialog open={modal === "success"} result={result} format={settings.format} destination={settings.destination} onConvertMore={onConvertMore} />
      <AboutDialog open={modal === "about"} onClose={close} />
      <AdvancedSettingsDialog open={modal === "forensic"} onClose={close} settings={settings} update={update} />
    </>
  );
}
