// A plain main page until the interface arrives: a title bar to move the window, the
// window's buttons, and a note.
import { appWindow, closeApp } from "./host";

export default function App() {
  return (
    <div className="flex h-full w-full flex-col overflow-hidden rounded-md border border-gray-200 bg-white text-gray-900">
      <header
        data-drag-region
        className="flex h-10 shrink-0 items-center justify-between border-b border-gray-100 pl-3"
      >
        <span data-drag-region className="text-base font-bold">
          TollMarch <span className="text-blue-600">Parlevo</span>
        </span>
        <div className="flex h-full">
          <button type="button" title="Minimize" className="w-10 hover:bg-gray-100" onClick={() => appWindow.minimize()}>
            &#8211;
          </button>
          <button
            type="button"
            title="Maximize"
            className="w-10 hover:bg-gray-100"
            onClick={() => appWindow.toggleMaximize()}
          >
            &#9633;
          </button>
          <button type="button" title="Close" className="w-10 hover:bg-red-600 hover:text-white" onClick={() => closeApp()}>
            &#10005;
          </button>
        </div>
      </header>
      <main id="placeholder" className="flex flex-1 items-center justify-center text-sm text-gray-600">
        The interface is on its way.
      </main>
    </div>
  );
}
