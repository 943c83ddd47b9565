// The main page: root state shared by the three steps, the title bar, the footer and the dialogs.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { RestartNotice } from "./components/RestartNotice";
import { StepFooter } from "./components/StepFooter";
import { TitleBar } from "./components/TitleBar";
import { Dialogs } from "./dialogs/Dialogs";
import { errorAlert, keepSessionPart, keptSession, path } from "./host";
import { add_log_entry } from "./lib/activityLog";
import { cancel_batch, CANCELLED_BATCH_DONE, run_batch_conversion } from "./lib/batch";
import { create_in_flight_imports, import_paths, type InFlightImports, type SetQueue } from "./lib/importing";
import {
  queue_for_keeping,
  refill_queue_data,
  RESTART_NOTICE,
  restored_state,
  settings_for_keeping,
  type RestoredState,
  type SessionPart,
} from "./lib/session";
import { DEFAULT_SETTINGS, type BatchResult, type ImportItem, type ModalId, type UiSettings } from "./lib/settings";
import { ConfigureStep } from "./steps/ConfigureStep";
import { ImportStep } from "./steps/ImportStep";
import { PreviewStep } from "./steps/PreviewStep";

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const report = (error: unknown) => console.error(error);

function useDefaultDestination(update: (changes: Partial<UiSettings>) => void, wanted: boolean) {
  useEffect(() => {
    if (!wanted) return;
    (async () => {
      const folder = await path.join(await path.desktopDir(), "TollMarch_JSON_Exports");
      update({ destination: folder });
      add_log_entry(`Default destination set to: ${folder}`);
    })().catch(report);
  }, [update, wanted]);
}

// Keeps a part with the shell whenever its value changes; `keep` gives what is kept of it.
function useKept<T>(part: SessionPart, value: T, keep: (value: T) => unknown = (kept) => kept) {
  useEffect(() => {
    keepSessionPart(part, keep(value)).catch(report);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [part, value]);
}

// After a restart: the notice, the parsed data of the queue's small exports, and the imports
// that were running.
function useRestart(restored: RestoredState, setQueue: SetQueue, inFlight: InFlightImports) {
  useEffect(() => {
    if (restored.restarted) add_log_entry(RESTART_NOTICE, "warn");
    if (restored.queue) refill_queue_data(restored.queue, setQueue).catch(report);
    if (restored.imports.length > 0) import_paths(restored.imports, setQueue, inFlight).catch(report);
  }, [restored, setQueue, inFlight]);
}

function useBatch(queue: ImportItem[], settings: UiSettings, setModal: (modal: ModalId) => void) {
  const [currentFile, setCurrentFile] = useState("");
  const [result, setResult] = useState<BatchResult>({ fileCount: 0, timeTaken: "0s" });
  // Cancelled, while its running file goes on to its end.
  const [finishing, setFinishing] = useState(false);
  const cancelRequested = useRef(false);
  const running = useRef(false);
  const convert = async () => {
    if (running.current) return; // one batch at a time, also while a cancelled one finishes its file
    running.current = true;
    try {
      await run_batch_conversion({
        queue,
        settings,
        setModal,
        setCurrentFile,
        setResult,
        cancelRequested: () => cancelRequested.current,
        resetCancel: () => (cancelRequested.current = false),
        alert: errorAlert, // the batch alerts only when it stops
        sleep,
        now: () => performance.now(),
      });
    } finally {
      running.current = false;
      if (cancelRequested.current) add_log_entry(CANCELLED_BATCH_DONE);
      setFinishing(false);
    }
  };
  const cancel = () => {
    cancel_batch(() => (cancelRequested.current = true), setModal);
    if (running.current) setFinishing(true);
  };
  return { currentFile, result, finishing, convert, cancel };
}

export default function App() {
  const [restored] = useState(() => restored_state(keptSession()));
  const [step, setStep] = useState(restored.step ?? 1);
  const [darkMode, setDarkMode] = useState(restored.darkMode ?? false);
  const [settings, setSettings] = useState<UiSettings>(restored.settings ?? DEFAULT_SETTINGS);
  const [queue, setQueue] = useState<ImportItem[]>(restored.queue ?? []);
  const [modal, setModal] = useState<ModalId>("none");
  const [notice, setNotice] = useState(restored.restarted ? RESTART_NOTICE : "");
  const [inFlight] = useState(create_in_flight_imports);
  const imports = useSyncExternalStore(inFlight.subscribe, inFlight.current);
  const update = useCallback((changes: Partial<UiSettings>) => setSettings((current) => ({ ...current, ...changes })), []);
  useDefaultDestination(update, restored.settings === undefined);
  useRestart(restored, setQueue, inFlight);
  useKept("settings", settings, settings_for_keeping);
  useKept("icon", settings.iconBase64);
  useKept("queue", queue, queue_for_keeping);
  useKept("imports", imports.claimed);
  useKept("view", useMemo(() => ({ step, darkMode }), [step, darkMode]));
  const batch = useBatch(queue, settings, setModal);

  return (
    <div
      id="frame"
      className={`${darkMode ? "dark border-gray-800 bg-gray-950 text-gray-100" : "border-gray-200 bg-white text-gray-900"} relative flex h-full w-full flex-col overflow-hidden rounded-md border font-sans shadow-[0_25px_50px_-12px_rgb(0_0_0/0.25)] transition-colors duration-300 selection:bg-blue-100`}
    >
      {/* An open dialog is modal: nothing behind it takes focus, clicks or keys. */}
      <div className="flex min-h-0 flex-1 flex-col" inert={modal !== "none"}>
        <TitleBar darkMode={darkMode} onToggleTheme={() => setDarkMode((dark) => !dark)} openModal={setModal} />
        {notice && <RestartNotice text={notice} onDismiss={() => setNotice("")} />}
        <main className="min-h-0 flex-1 overflow-auto p-2">
          {step === 1 && (
            <ImportStep queue={queue} setQueue={setQueue} inFlight={inFlight} reading={imports.reading} settings={settings} update={update} />
          )}
          {step === 2 && <PreviewStep queue={queue} />}
          {step === 3 && <ConfigureStep settings={settings} update={update} />}
        </main>
        <StepFooter
          step={step}
          onBack={() => setStep((s) => Math.max(s - 1, 1))}
          onNext={() => setStep((s) => Math.min(s + 1, 3))}
          onConvert={batch.convert}
          finishing={batch.finishing}
          openModal={setModal}
        />
      </div>
      <Dialogs
        modal={modal}
        setModal={setModal}
        settings={settings}
        update={update}
        currentFile={batch.currentFile}
        result={batch.result}
        onCancelBatch={batch.cancel}
        onConvertMore={() => {
          setModal("none");
          setStep(1);
        }}
      />
    </div>
  );
}
