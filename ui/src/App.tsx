// The main page: root state shared by the three steps, the title bar, the footer and the dialogs.
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type Dispatch,
  type SetStateAction,
} from "react";
import { RestartNotice } from "./components/RestartNotice";
import { StepFooter } from "./components/StepFooter";
import { TitleBar } from "./components/TitleBar";
import { Dialogs } from "./dialogs/Dialogs";
import { conversions, errorAlert, keepSessionPart, keptSession, path, type ConversionInfo } from "./host";
import { add_log_entry } from "./lib/activityLog";
import { cancel_batch, CANCELLED_BATCH_DONE, run_batch_conversion } from "./lib/batch";
import {
  create_in_flight_imports,
  import_paths,
  last_path_component,
  type InFlightImports,
  type SetQueue,
} from "./lib/importing";
import {
  queue_for_keeping,
  refill_queue_data,
  RESTART_NOTICE,
  restored_state,
  settings_for_keeping,
  interrupted_batch_text,
  type RestoredState,
  type RunningFile,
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

// A batch of the view before a restart: its running file goes on natively. Shows it (the
// progress dialog, or the finishing Convert after a cancel) until it ends, then says what was
// written; no new batch starts meanwhile.
function useInterruptedBatch(kept: RunningFile | undefined, batch: ReturnType<typeof useBatch>, tell: (text: string) => void) {
  useEffect(() => {
    if (!kept) return;
    let ended = false;
    const end = (info: ConversionInfo | null) => {
      if (ended) return;
      ended = true;
      stop();
      if (info?.result !== undefined) add_log_entry(`Successfully exported: ${last_path_component(info.destPath)} (${info.result})`, "success");
      if (info?.error !== undefined) add_log_entry(`Error during export: ${info.error}`, "error");
      const text = interrupted_batch_text(kept, info);
      add_log_entry(text, "warn");
      batch.release();
      tell(text);
    };
    const stop = conversions.onEnded((info) => info.destPath === kept.destPath && end(info));
    conversions
      .status()
      .then((status) => {
        if (status.running?.destPath === kept.destPath) batch.show(kept);
        else end(status.last?.destPath === kept.destPath ? status.last : null);
      })
      .catch((error) => {
        report(error);
        end(null);
      });
    return stop;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [kept]);
}

// `interrupted`: the running file of a batch of the view before a restart, which the batch
// takes up as its own until it ends.
function useBatch(queue: ImportItem[], settings: UiSettings, setModal: Dispatch<SetStateAction<ModalId>>, interrupted?: RunningFile) {
  const [currentFile, setCurrentFile] = useState("");
  const [result, setResult] = useState<BatchResult>({ fileCount: 0, timeTaken: "0s" });
  // Cancelled, while its running file goes on to its end.
  const [finishing, setFinishing] = useState(interrupted?.cancelled ?? false);
  const [running, setRunning] = useState<Omit<RunningFile, "cancelled"> | null>(interrupted ?? null);
  const cancelRequested = useRef(false);
  const busy = useRef(interrupted !== undefined);
  const convert = async () => {
    if (busy.current) return; // one batch at a time, also while a cancelled one finishes its file
    busy.current = true;
    try {
      await run_batch_conversion({
        queue,
        settings,
        setModal,
        setCurrentFile,
        setRunning: (file, destPath, left) => setRunning({ file, destPath, left }),
        setResult,
        cancelRequested: () => cancelRequested.current,
        resetCancel: () => (cancelRequested.current = false),
        alert: errorAlert, // the batch alerts only when it stops
        sleep,
        now: () => performance.now(),
      });
    } finally {
      busy.current = false;
      if (cancelRequested.current) add_log_entry(CANCELLED_BATCH_DONE);
      setFinishing(false);
      setRunning(null);
    }
  };
  const cancel = () => {
    cancel_batch(() => (cancelRequested.current = true), setModal);
    if (busy.current) setFinishing(true);
  };
  const show = (kept: RunningFile) => {
    if (kept.cancelled) return;
    setCurrentFile(kept.file);
    setModal("progress");
  };
  const release = () => {
    busy.current = false;
    setFinishing(false);
    setRunning(null);
    setModal((modal) => (modal === "progress" ? "none" : modal));
  };
  const kept = useMemo(() => (running ? { ...running, cancelled: finishing } : null), [running, finishing]);
  return { currentFile, result, finishing, convert, cancel, show, release, kept };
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
  const batch = useBatch(queue, settings, setModal, restored.batch);
  useKept("batch", batch.kept);
  useInterruptedBatch(restored.batch, batch, setNotice);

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
