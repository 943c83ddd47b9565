import { Upload } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { errorAlert } from "../host";
import { error_text } from "../lib/batch";
import { find_platform, source_platforms, type PlatformEntry } from "../lib/platforms";
import { svgUrlToPngBase64 } from "../lib/svgIcon";

interface Props {
  selected: string;
  // The icon the outputs will embed.
  iconBase64: string;
  onSelect: (id: string, iconBase64: string) => void;
}

function useDefaultIcon(selected: string, onSelect: Props["onSelect"]) {
  // Renders the chosen platform's icon each time step 1 shows.
  useEffect(() => {
    const platform = find_platform(selected);
    if (platform.id === "others") return;
    svgUrlToPngBase64(platform.icon).then(
      (png) => {
        if (png) console.log(`Default icon loaded: ${platform.id}`);
        else console.error(`Failed to load default icon: ${platform.id} from ${platform.icon}`);
        onSelect(platform.id, png);
      },
      (error) => console.error(error),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

function PlatformCell({ platform, chosen, custom, onClick }: { platform: PlatformEntry; chosen: boolean; custom: string | null; onClick: () => void }) {
  const look = chosen
    ? "border-blue-600 bg-blue-600"
    : "border-gray-200 bg-white hover:border-blue-400 dark:border-gray-800 dark:bg-gray-950 dark:hover:border-blue-500";
  const src = platform.id === "others" && custom ? custom : platform.icon;
  return (
    <button
      type="button"
      title={platform.name}
      data-platform={platform.id}
      onClick={onClick}
      className={`group relative flex aspect-square items-center justify-center rounded border ${look}`}
    >
      <img src={src} alt={platform.name} className="h-8 w-8 object-contain" draggable={false} />
      <span className="pointer-events-none absolute -bottom-2 z-10 hidden rounded bg-gray-900 px-1 text-[7px] font-bold text-white group-hover:block">
        {platform.name}
      </span>
    </button>
  );
}

export function PlatformIconPicker({ selected, iconBase64, onSelect }: Props) {
  // An image uploaded on an earlier visit is still what the outputs embed: show it, and keep it
  // when "Others" is clicked again.
  const [custom, setCustom] = useState<string | null>(() => (selected === "others" && iconBase64 ? iconBase64 : null));
  const fileInput = useRef<HTMLInputElement>(null);
  useDefaultIcon(selected, onSelect);

  const choose = async (platform: PlatformEntry) => {
    if (platform.id === "others") return onSelect("others", custom ?? "");
    try {
      const png = await svgUrlToPngBase64(platform.icon);
      if (!png) return void errorAlert(`Failed to load icon from ${platform.icon}. Please check if the file exists.`);
      console.log(`Icon selected: ${platform.id}`);
      onSelect(platform.id, png);
    } catch (error) {
      errorAlert(`Error loading icon: ${error_text(error)}`);
    }
  };
  const upload = async (file: File | undefined) => {
    if (!file) return;
    const image = await readAsDataUrl(file);
    setCustom(image);
    onSelect("others", image);
  };

  return (
    <div>
      <div className="grid grid-cols-4 gap-2">
        {source_platforms.map((platform) => (
          <PlatformCell key={platform.id} platform={platform} chosen={platform.id === selected} custom={custom} onClick={() => choose(platform)} />
        ))}
      </div>
      {selected === "others" && (
        <>
          <button
            type="button"
            onClick={() => fileInput.current?.click()}
            className="mt-2 flex w-full items-center justify-center gap-1 rounded bg-gray-900 py-1.5 text-[8px] font-bold text-white dark:bg-gray-800"
          >
            <Upload className="h-3 w-3" /> {custom ? "Change Custom Icon" : "Upload Custom Icon"}
          </button>
          <input ref={fileInput} type="file" accept="image/*" hidden onChange={(e) => upload(e.target.files?.[0]).catch((err) => console.error(err))} />
        </>
      )}
    </div>
  );
}
