#!/usr/bin/env node
// Writes every screen of the window, at 1180×760 and at the minimum 960×640,
// as PNG files into build/ui-screens/ (or the folder given as the argument),
// drawn from the scripted bridge's scenarios. A second argument keeps only the
// screens whose name contains it.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { launchBrowser, openPage } from '../tests/ui/browser.mjs';
import { startFakeBridge } from '../tests/ui/fake_bridge.mjs';
import { SCREENS } from '../tests/ui/screens.mjs';

const out = resolve(process.argv[2] || 'build/ui-screens');
const SIZES = [[1180, 760], [960, 640]];
mkdirSync(out, { recursive: true });

const browser = await launchBrowser();
try {
  for (const screen of SCREENS.filter((s) => s.name.includes(process.argv[3] || ''))) {
    for (const [width, height] of SIZES) {
      const fb = await startFakeBridge({ state: screen.state, handlers: screen.handlers });
      const page = await openPage(browser, null, { width, height, reducedMotion: 'reduce' });
      await page.goto(fb.url(screen.fragment));
      if (screen.route) await page.evaluate((r) => { location.hash = `#/${r}`; }, screen.route);
      await page.waitForSelector(screen.ready);
      if (screen.prepare) await screen.prepare(page);
      await page.evaluate(() => document.fonts.ready);
      await page.waitForTimeout(400);
      const file = join(out, `${screen.name}-${width}x${height}.png`);
      await page.screenshot({ path: file });
      if (page.errors.length) console.error(`ui-screens: ${screen.name}: ${page.errors.join('; ')}`);
      await page.context().close();
      await fb.close();
      console.log(`ui-screens: ${file}`);
    }
  }
} finally {
  await browser.close();
}
