// Renders a platform's SVG icon as a 256 x 256 PNG data URL, the form the engine takes.
export async function svgUrlToPngBase64(url: string): Promise<string> {
  let svg: string;
  try {
    const response = await fetch(url);
    if (!response.ok) {
      console.error(`Failed to fetch SVG from ${url}: ${response.status} ${response.statusText}`);
      return "";
    }
    svg = await response.text();
    if (!svg.includes("<svg")) {
      console.error(`Invalid SVG content from ${url}`);
      return "";
    }
  } catch (error) {
    console.error(`Exception in svgUrlToPngBase64 for ${url}`, error);
    return "";
  }
  if (!svg.includes("width=")) svg = svg.replace(/<svg\b/, '<svg width="64px" height="64px"');
  return draw_as_png(svg, url);
}

function draw_as_png(svg: string, url: string): Promise<string> {
  const objectUrl = URL.createObjectURL(new Blob([svg], { type: "image/svg+xml" }));
  return new Promise<string>((resolve, reject) => {
    const image = new Image();
    image.onload = () => {
      try {
        const canvas = document.createElement("canvas");
        canvas.width = 256;
        canvas.height = 256;
        const context = canvas.getContext("2d");
        if (!context) throw new Error("No Canvas Context");
        context.drawImage(image, 0, 0, 256, 256);
        const png = canvas.toDataURL("image/png");
        console.log(`Successfully converted ${url} to base64 (${png.length} chars)`);
        resolve(png);
      } catch (error) {
        reject(error);
      }
    };
    image.onerror = (error) => {
      console.error(`Failed to load image from ${url}`);
      reject(error);
    };
    image.src = objectUrl;
  }).finally(() => URL.revokeObjectURL(objectUrl));
}
