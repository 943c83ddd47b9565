import { InformationCircleIcon, MoonIcon, QuestionMarkCircleIcon, SunIcon } from "@heroicons/react/24/solid";
import { Copy, Minus, Square, X } from "lucide-react";
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { appWindow } from "../host";
import type { ModalId } from "../lib/settings";

interface Props {
  darkMode: boolean;
  onToggleTheme: () => void;
  openModal: (modal: ModalId) => void;
}

function IconButton({ title, onClick, children }: { title: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      onClick={onClick}
      className="rounded p-1.5 text-gray-600 hover:bg-gray-100 dark:text-gray-400 dark:hover:bg-gray-800"
    >
      {children}
    </button>
  );
}

function WindowButton({ id, title, onClick, danger, children }: { id: string; title: string; onClick: () => void; danger?: boolean; children: ReactNode }) {
  const hover = danger ? "hover:bg-red-600 hover:text-white" : "hover:bg-gray-100 dark:hover:bg-gray-800";
  return (
    <button id={id} type="button" title={title} onClick={onClick} className={`flex h-full w-10 items-center justify-center text-gray-600 dark:text-gray-300 ${hover}`}>
      {children}
    </button>
  );
}

function useMaximized() {
  const [maximized, setMaximized] = useState(false);
  const refresh = useCallback(() => {
    appWindow.isMaximized().then(setMaximized, (error) => console.error(error));
  }, []);
  useEffect(() => {
    refresh();
    return appWindow.onResized(refresh);
  }, [refresh]);
  return { maximized, refresh };
}

function Brand() {
  return (
    <div data-drag-region className="flex items-center gap-2 pl-3">
      <img src="/logo.png" alt="logo" className="h-7 w-7" draggable={false} />
      <div data-drag-region className="flex flex-col leading-tight">
        <span className="text-[16px] font-bold text-gray-900 dark:text-white">
          TollMarch <span className="text-blue-600">Parlevo</span>
        </span>
        <span className="text-[10px] font-medium text-gray-600 dark:text-gray-400">Best Tool to Convert JSON Chat File</span>
      </div>
    </div>
  );
}

export function TitleBar({ darkMode, onToggleTheme, openModal }: Props) {
  const { maximized, refresh } = useMaximized();
  const toggleMaximize = () => appWindow.toggleMaximize().then(refresh, (error) => console.error(error));
  return (
    <header
      data-drag-region
      className="flex h-10 shrink-0 items-center justify-between border-b border-gray-100 bg-white dark:border-gray-800 dark:bg-gray-900"
    >
      <Brand />
      <div data-drag-region className="flex h-full items-center">
        <div data-drag-region className="flex items-center gap-1 px-2">
          <IconButton title={darkMode ? "Switch to Light Mode" : "Switch to Dark Mode"} onClick={onToggleTheme}>
            {darkMode ? <SunIcon className="h-3.5 w-3.5 text-yellow-400" /> : <MoonIcon className="h-3.5 w-3.5 text-gray-600" />}
          </IconButton>
          <span className="mx-1 h-4 w-px bg-gray-200 dark:bg-gray-700" />
          <div data-drag-region className="flex items-center gap-1 border-l border-gray-200 pl-1 dark:border-gray-700">
            <IconButton title="Help / Documentation" onClick={() => openModal("help")}>
              <QuestionMarkCircleIcon className="h-3.5 w-3.5" />
            </IconButton>
            <IconButton title="About Application" onClick={() => openModal("about")}>
              <InformationCircleIcon className="h-3.5 w-3.5" />
            </IconButton>
          </div>
        </div>
        <WindowButton id="btn-minimize" title="Minimize" onClick={() => appWindow.minimize().catch((e) => console.error(e))}>
          <Minus className="h-3.5 w-3.5" />
        </WindowButton>
        <WindowButton id="btn-maximize" title={maximized ? "Restore" : "Maximize"} onClick={toggleMaximize}>
          {maximized ? <Copy className="h-3 w-3" /> : <Square className="h-3 w-3" />}
        </WindowButton>
        <WindowButton id="btn-close" title="Close" danger onClick={() => openModal("confirmClose")}>
          <X className="h-3.5 w-3.5" />
        </WindowButton>
      </div>
    </header>
  );
}
